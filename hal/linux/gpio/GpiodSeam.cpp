/*
 * Holds the table of libgpiod calls and an atomic pointer to the table in use, which is never
 * null.
 */
#include "hal/linux/gpio/GpiodSeam.h"

#include <gpiod.h>

#include <atomic>

namespace {

// Filled by position: the order must match the fields of GpiodSeam.
const GpiodSeam libgpiod{
    gpiod_ctxless_find_line, gpiod_chip_open_by_name, gpiod_chip_open_by_label,
    gpiod_chip_get_line,     gpiod_line_request_input, gpiod_line_request_output,
    gpiod_line_set_value,    gpiod_line_get_value,     gpiod_chip_close,
};

std::atomic<const GpiodSeam*> active{&libgpiod};

}  // namespace

namespace gpioseam {

const GpiodSeam& librarySeam() { return libgpiod; }
const GpiodSeam& seam() { return *active.load(); }
void setSeam(const GpiodSeam* newSeam) { active.store(newSeam != nullptr ? newSeam : &libgpiod); }

}  // namespace gpioseam
