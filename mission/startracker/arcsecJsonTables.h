/*
 * Describes at compile time how each parameter set is laid out in a request, so that code can fill
 * a request from named JSON values by walking a table. Each set pairs an array of fields with a
 * descriptor that carries the set's name, parameter id and total size and refers to that array. A
 * compile-time check follows each descriptor and stops the build when offsets, kinds and size
 * disagree. The tables are constant and need no setup at run time.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mission/startracker/arcsecRequests.h"

// The fourteen parameter sets of the star tracker's JSON file: name, parameter id, request
// content size and the fields in the order in which their values are written.
namespace arcsecjson {

// The kind fixes both the width of a value in the request and the type it has to be converted to.
// INT32 and FLOAT share a width, so the layout check cannot tell them apart.
enum class Kind : uint8_t { INT8, INT16, INT32, FLOAT };

// Whatever is neither INT8 nor INT16 counts as four bytes, so a new kind of another width needs
// its own case here.
constexpr size_t widthOf(Kind kind) { return kind == Kind::INT8 ? 1 : kind == Kind::INT16 ? 2 : 4; }

// One value of a request. Offsets count from the start of the content, header included, so the
// first field of a set sits at 2. Many wider values lie at odd offsets, so they have to be copied
// bytewise and not accessed through a cast pointer.
struct Field {
  uint8_t offset;
  // Unique only within its set: "mode" occurs in several sets, one byte wide in camera and four in
  // lisa.
  const char* key;
  Kind kind;
};

// The span does not own its fields; it refers to an array of static lifetime, which is why each
// array is a named constant declared before its set.
struct ParamSet {
  const char* name;
  uint8_t parameterId;
  // Total content size including the two header bytes, not the number of fields. Two sets may have
  // the same size, as loglevel and mounting do, so it does not identify a set.
  uint8_t size;
  std::span<const Field> fields;
};

// Kind byte and parameter id come first.
constexpr size_t HEADER_SIZE = 2;

// The values follow the header without gaps and fill the content exactly.
constexpr bool isPacked(const ParamSet& set) {
  // Runs along the expected offset: for matching, 2, then 6, then 10, which must equal the size. A
  // gap, an overlap or a wrong order fails at the field concerned, a missing last field at the
  // final comparison.
  size_t at = HEADER_SIZE;
  for (const Field& field : set.fields) {
    if (field.offset != at) return false;
    at += widthOf(field.kind);
  }
  return at == set.size;
}

// Sixteen single bytes at 2 to 17, which gives the size of 18.
inline constexpr Field LOG_LEVEL_FIELDS[] = {
    {2, "loglevel1", Kind::INT8},   {3, "loglevel2", Kind::INT8},   {4, "loglevel3", Kind::INT8},
    {5, "loglevel4", Kind::INT8},   {6, "loglevel5", Kind::INT8},   {7, "loglevel6", Kind::INT8},
    {8, "loglevel7", Kind::INT8},   {9, "loglevel8", Kind::INT8},   {10, "loglevel9", Kind::INT8},
    {11, "loglevel10", Kind::INT8}, {12, "loglevel11", Kind::INT8}, {13, "loglevel12", Kind::INT8},
    {14, "loglevel13", Kind::INT8}, {15, "loglevel14", Kind::INT8}, {16, "loglevel15", Kind::INT8},
    {17, "loglevel16", Kind::INT8},
};
inline constexpr ParamSet LOG_LEVEL{"loglevel", arcsec::param::LOG_LEVEL, 18, LOG_LEVEL_FIELDS};
// Checks the layout only. Two swapped keys of the same width still pass, so key order has to be
// compared with the device's parameter layout by hand.
static_assert(isPacked(LOG_LEVEL));

// The leading byte puts all ten floats at odd offsets: 2 + 1 + 10 * 4 = 43.
inline constexpr Field LIMITS_FIELDS[] = {
    {2, "action", Kind::INT8},
    {3, "FPGA18Current", Kind::FLOAT},
    {7, "FPGA25Current", Kind::FLOAT},
    {11, "FPGA10Current", Kind::FLOAT},
    {15, "MCUCurrent", Kind::FLOAT},
    {19, "CMOS21Current", Kind::FLOAT},
    {23, "CMOSPixCurrent", Kind::FLOAT},
    {27, "CMOS33Current", Kind::FLOAT},
    {31, "CMOSVResCurrent", Kind::FLOAT},
    {35, "CMOSTemperature", Kind::FLOAT},
    {39, "MCUTemperature", Kind::FLOAT},
};
inline constexpr ParamSet LIMITS{"limits", arcsec::param::LIMITS, 43, LIMITS_FIELDS};
static_assert(isPacked(LIMITS));

// Four floats after the header, 2 + 4 * 4 = 18, in the order w, x, y, z.
inline constexpr Field MOUNTING_FIELDS[] = {
    {2, "qw", Kind::FLOAT},
    {6, "qx", Kind::FLOAT},
    {10, "qy", Kind::FLOAT},
    {14, "qz", Kind::FLOAT},
};
inline constexpr ParamSet MOUNTING{"mounting", arcsec::param::MOUNTING, 18, MOUNTING_FIELDS};
static_assert(isPacked(MOUNTING));

// Mixes all four kinds. The 16-bit offset at 15 moves the following bytes to 17, the eight
// register and value pairs fill 19 to 34, and the 32-bit freq1 ends the content at 39.
inline constexpr Field CAMERA_FIELDS[] = {
    {2, "mode", Kind::INT8},       {3, "focallength", Kind::FLOAT}, {7, "exposure", Kind::FLOAT},
    {11, "interval", Kind::FLOAT}, {15, "offset", Kind::INT16},     {17, "PGAGain", Kind::INT8},
    {18, "ADCGain", Kind::INT8},   {19, "reg1", Kind::INT8},        {20, "val1", Kind::INT8},
    {21, "reg2", Kind::INT8},      {22, "val2", Kind::INT8},        {23, "reg3", Kind::INT8},
    {24, "val3", Kind::INT8},      {25, "reg4", Kind::INT8},        {26, "val4", Kind::INT8},
    {27, "reg5", Kind::INT8},      {28, "val5", Kind::INT8},        {29, "reg6", Kind::INT8},
    {30, "val6", Kind::INT8},      {31, "reg7", Kind::INT8},        {32, "val7", Kind::INT8},
    {33, "reg8", Kind::INT8},      {34, "val8", Kind::INT8},        {35, "freq1", Kind::INT32},
};
inline constexpr ParamSet CAMERA{"camera", arcsec::param::CAMERA, 39, CAMERA_FIELDS};
static_assert(isPacked(CAMERA));

// The two 16-bit thresholds take 4 to 7, so the last byte is at 8 and the size is 9.
inline constexpr Field IMAGE_PROCESSOR_FIELDS[] = {
    {2, "mode", Kind::INT8},
    {3, "store", Kind::INT8},
    {4, "signalThreshold", Kind::INT16},
    {6, "darkThreshold", Kind::INT16},
    {8, "backgroundcompensation", Kind::INT8},
};
inline constexpr ParamSet IMAGE_PROCESSOR{"imageprocessor", arcsec::param::IMAGE_PROCESSOR, 9,
                                          IMAGE_PROCESSOR_FIELDS};
static_assert(isPacked(IMAGE_PROCESSOR));

// One byte and twelve floats, 2 + 1 + 48 = 51. The key "darkthreshold" is a float here, while
// imageprocessor has a 16-bit "darkThreshold" with a capital T.
inline constexpr Field CENTROIDING_FIELDS[] = {
    {2, "enableFilter", Kind::INT8},    {3, "maxquality", Kind::FLOAT},
    {7, "darkthreshold", Kind::FLOAT},  {11, "minquality", Kind::FLOAT},
    {15, "maxintensity", Kind::FLOAT},  {19, "minintensity", Kind::FLOAT},
    {23, "maxmagnitude", Kind::FLOAT},  {27, "gaussianCmax", Kind::FLOAT},
    {31, "gaussianCmin", Kind::FLOAT},  {35, "transmatrix00", Kind::FLOAT},
    {39, "transmatrix01", Kind::FLOAT}, {43, "transmatrix10", Kind::FLOAT},
    {47, "transmatrix11", Kind::FLOAT},
};
inline constexpr ParamSet CENTROIDING{"centroiding", arcsec::param::CENTROIDING, 51,
                                      CENTROIDING_FIELDS};
static_assert(isPacked(CENTROIDING));

// Here mode takes four bytes, so the floats start at 6. The two single bytes at 46 and 47 bring
// the last float to 48 and the end to 52.
inline constexpr Field LISA_FIELDS[] = {
    {2, "mode", Kind::INT32},
    {6, "prefilterDistThreshold", Kind::FLOAT},
    {10, "prefilterAngleThreshold", Kind::FLOAT},
    {14, "fov_width", Kind::FLOAT},
    {18, "fov_height", Kind::FLOAT},
    {22, "float_star_limit", Kind::FLOAT},
    {26, "close_star_limit", Kind::FLOAT},
    {30, "rating_weight_close_star_count", Kind::FLOAT},
    {34, "rating_weight_fraction_close", Kind::FLOAT},
    {38, "rating_weight_mean_sum", Kind::FLOAT},
    {42, "rating_weight_db_star_count", Kind::FLOAT},
    {46, "max_combinations", Kind::INT8},
    {47, "nr_stars_stop", Kind::INT8},
    {48, "fraction_close_stop", Kind::FLOAT},
};
// The largest set. If it or another one grows past 52, MAX_CONTENT_SIZE at the end has to be
// raised with it.
inline constexpr ParamSet LISA{"lisa", arcsec::param::LISA, 52, LISA_FIELDS};
static_assert(isPacked(LISA));

inline constexpr Field MATCHING_FIELDS[] = {
    {2, "squaredDistanceLimit", Kind::FLOAT},
    {6, "squaredShiftLimit", Kind::FLOAT},
};
inline constexpr ParamSet MATCHING{"matching", arcsec::param::MATCHING, 10, MATCHING_FIELDS};
static_assert(isPacked(MATCHING));

// The single byte comes after the three floats, 2 + 12 + 1 = 15.
inline constexpr Field TRACKING_FIELDS[] = {
    {2, "thinLimit", Kind::FLOAT},
    {6, "outlierThreshold", Kind::FLOAT},
    {10, "outlierThresholdQUEST", Kind::FLOAT},
    {14, "trackerChoice", Kind::INT8},
};
inline constexpr ParamSet TRACKING{"tracking", arcsec::param::TRACKING, 15, TRACKING_FIELDS};
static_assert(isPacked(TRACKING));

// Two floats between two single bytes: 2 + 1 + 8 + 1 = 12.
inline constexpr Field VALIDATION_FIELDS[] = {
    {2, "stable_count", Kind::INT8},
    {3, "max_difference", Kind::FLOAT},
    {7, "min_trackerConfidence", Kind::FLOAT},
    {11, "min_matchedStars", Kind::INT8},
};
inline constexpr ParamSet VALIDATION{"validation", arcsec::param::VALIDATION, 12,
                                     VALIDATION_FIELDS};
static_assert(isPacked(VALIDATION));

// A mode byte, then two pairs of a float and a byte, which start at 3 and 8.
inline constexpr Field ALGO_FIELDS[] = {
    {2, "mode", Kind::INT8},
    {3, "l2t_minConfidence", Kind::FLOAT},
    {7, "l2t_minMatched", Kind::INT8},
    {8, "t2l_minConfidence", Kind::FLOAT},
    {12, "t2l_minMatched", Kind::INT8},
};
inline constexpr ParamSet ALGO{"algo", arcsec::param::ALGO, 13, ALGO_FIELDS};
static_assert(isPacked(ALGO));

// Same shape and size as the loglevel set; only the name, the parameter id and the keys differ.
inline constexpr Field SUBSCRIPTION_FIELDS[] = {
    {2, "telemetry1", Kind::INT8},   {3, "telemetry2", Kind::INT8},
    {4, "telemetry3", Kind::INT8},   {5, "telemetry4", Kind::INT8},
    {6, "telemetry5", Kind::INT8},   {7, "telemetry6", Kind::INT8},
    {8, "telemetry7", Kind::INT8},   {9, "telemetry8", Kind::INT8},
    {10, "telemetry9", Kind::INT8},  {11, "telemetry10", Kind::INT8},
    {12, "telemetry11", Kind::INT8}, {13, "telemetry12", Kind::INT8},
    {14, "telemetry13", Kind::INT8}, {15, "telemetry14", Kind::INT8},
    {16, "telemetry15", Kind::INT8}, {17, "telemetry16", Kind::INT8},
};
inline constexpr ParamSet SUBSCRIPTION{"subscription", arcsec::param::SUBSCRIPTION, 18,
                                       SUBSCRIPTION_FIELDS};
static_assert(isPacked(SUBSCRIPTION));

// Level and module alternate, so each pair lies together: 2 and 3, then 4 and 5.
inline constexpr Field LOG_SUBSCRIPTION_FIELDS[] = {
    {2, "level1", Kind::INT8},
    {3, "module1", Kind::INT8},
    {4, "level2", Kind::INT8},
    {5, "module2", Kind::INT8},
};
inline constexpr ParamSet LOG_SUBSCRIPTION{"logsubscription", arcsec::param::LOG_SUBSCRIPTION, 6,
                                           LOG_SUBSCRIPTION_FIELDS};
static_assert(isPacked(LOG_SUBSCRIPTION));

// Two 32-bit integers, 2 + 8 = 10. The matching set has the same offsets but holds floats, so the
// kind decides how the bytes are formed.
inline constexpr Field DEBUG_CAMERA_FIELDS[] = {
    {2, "timing", Kind::INT32},
    {6, "test", Kind::INT32},
};
inline constexpr ParamSet DEBUG_CAMERA{"debugcamera", arcsec::param::DEBUG_CAMERA, 10,
                                       DEBUG_CAMERA_FIELDS};
static_assert(isPacked(DEBUG_CAMERA));

// The largest request content of a set (lisa).
constexpr size_t MAX_CONTENT_SIZE = 52;

}  // namespace arcsecjson
