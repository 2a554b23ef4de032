/*
 * Fills the JSON document with the table's defaults, at construction and on each reset, so the
 * limits are there before a file path is set.
 */
#include "mission/power/PlPcduParameter.h"

namespace plpcdu {

PlPcduParameter::PlPcduParameter() : NVMParameterBase("") { resetValues(); }

void PlPcduParameter::resetValues() {
  if (!json.is_object()) {
    json = nlohmann::json::object();
  }
  for (uint8_t id = SSR_TO_DRO_WAIT; id < NUM_FILE_PARAMETERS; id++) {
    insertValue(FILE_PARAMETERS[id].key, FILE_PARAMETERS[id].defaultValue);
  }
  // Ids 0 to 16, the limits, follow.
  for (uint8_t id = NEG_V_LOWER_BOUND; id < SSR_TO_DRO_WAIT; id++) {
    insertValue(FILE_PARAMETERS[id].key, FILE_PARAMETERS[id].defaultValue);
  }
}

}  // namespace plpcdu
