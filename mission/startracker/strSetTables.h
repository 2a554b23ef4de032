/*
 * Describes at compile time how each dataset maps to a reply: a row array lists the variables, and
 * a SetLayout joins it with the set id, the reply kind and the data length. ALL_SETS puts the
 * layouts in one order, which strDatasets.cpp uses both as an index and as a list to walk. Because
 * the data is packed, the row order alone fixes each variable's offset. tablesConsistent()
 * compares byte counts and pool ids during the build, so an edit that upsets either does not
 * compile.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/datapool/localPoolDefinitions.h"

// The star tracker's 22 datasets as rows: each variable's pool id, type, print label and unit,
// in the order of the reply data (packed, little-endian). The set classes, their pool entries,
// their filling and their print all come from these rows.
namespace startracker {

// A new type needs a case in withType and an alternative in AnyVariable, and also a case in sizeOf
// unless it is four bytes wide.
enum class VarType : uint8_t { UINT8, UINT16, INT16, UINT32, UINT64, FLOAT };

// Gives the width in the reply. UINT32 and FLOAT share the default, so a new enumerator counts as
// four bytes until it has its own case.
constexpr size_t sizeOf(VarType type) {
  switch (type) {
    case VarType::UINT8:
      return 1;
    case VarType::UINT16:
    case VarType::INT16:
      return 2;
    case VarType::UINT64:
      return 8;
    default:
      return 4;
  }
}

// A row carries no offset: it starts where the rows before it end. In VERSION, Program lies at
// byte 12, behind 4 bytes of ticks and 8 of time. A row without a unit leaves that pointer null,
// and printVariables then prints nothing after the value.
struct Variable {
  LocalPoolId poolId;
  VarType type;
  const char* label;
  const char* unit = nullptr;
};

// Where a set's data starts in a decoded reply.
enum class ReplyKind : uint8_t {
  TELEMETRY,  // kind, id, status, data
  PARAMETER,  // kind, id, data
  CHECKSUM,   // filled by the handler from the checksum reply
};

struct SetLayout {
  const char* className;  // as printSet names it; nullptr: the set prints nothing
  // Must be unique within ALL_SETS, because the lookups by id return the first match.
  SetId setId;
  // Decides how many header bytes fillFromReply skips before the data.
  ReplyKind kind;
  // Bytes of reply data the set is read from (more than its variables take for the limits).
  uint16_t dataLength;
  // Only a view, so the row array behind it must have static storage. TableSet casts the row count
  // to uint8_t, which limits a set to 255 rows.
  std::span<const Variable> variables;
};

// Adds no padding: TIME gives 4 + 8 + 4 + 8 = 24, the dataLength of its layout. An empty span
// gives 0.
constexpr size_t variableBytes(std::span<const Variable> variables) {
  size_t sum = 0;
  for (const Variable& v : variables) sum += sizeOf(v.type);
  return sum;
}

namespace rows {

using enum VarType;

// The 64-bit values start at bytes 4 and 16. With the first one off an 8-byte boundary, the data
// cannot be read by laying an ordinary struct over it.
inline constexpr Variable TIME[] = {{0, UINT32, "Ticks"},
                                    {1, UINT64, "Time (time stamp)", "us"},
                                    {2, UINT32, "Run Time", "ms"},
                                    {3, UINT64, "Unix Time", "s"}};

// VERSION_PROGRAM in strDatasets.h points at row 2, Program. A row inserted before it would shift
// that index, which tablesConsistent() does not notice.
inline constexpr Variable VERSION[] = {{4, UINT32, "Ticks"},
                                       {5, UINT64, "Unix Time", "us"},
                                       {6, UINT8, "Program"},
                                       {7, UINT8, "Major"},
                                       {8, UINT8, "Minor"}};

// Ends at pool id 12, the last one before the first gap; the next table starts at 21.
inline constexpr Variable INTERFACE[] = {{9, UINT32, "Ticks"},
                                         {10, UINT64, "Time", "us"},
                                         {11, UINT32, "Frame Count"},
                                         {12, UINT32, "Checksum Error Count"}};

// Eight pairs follow the ticks and time, current before voltage: 12 + 16 * 4 = 76 bytes. Swapping
// two labels keeps both length and ids intact, so the build would still pass with values shown
// under the wrong name.
inline constexpr Variable POWER[] = {
    {21, UINT32, "Ticks"},          {22, UINT64, "Time", "us"},
    {23, FLOAT, "MCU Current", "A"}, {24, FLOAT, "MCU Voltage", "V"},
    {25, FLOAT, "FPGA Core current", "A"}, {26, FLOAT, "FPGA Core voltage", "V"},
    {27, FLOAT, "FPGA 18 current", "A"},   {28, FLOAT, "FPGA 18 voltage", "V"},
    {29, FLOAT, "FPGA 25 current", "A"},   {30, FLOAT, "FPGA 25 voltage", "V"},
    {31, FLOAT, "CMV 21 current", "A"},    {32, FLOAT, "CMV 21 voltage", "V"},
    {33, FLOAT, "CMV Pix current", "A"},   {34, FLOAT, "CMV Pix voltage", "V"},
    {35, FLOAT, "CMV 33 current", "A"},    {36, FLOAT, "CMV 33 voltage", "V"},
    {37, FLOAT, "CMV Res current", "A"},   {38, FLOAT, "CMV Res voltage", "V"}};

// MCU Temperature must keep index 2 and pool id 41, since TEMPERATURE_MCU and
// MCU_TEMPERATURE_POOL_ID refer to it by these numbers.
inline constexpr Variable TEMPERATURE[] = {{39, UINT32, "Ticks"},
                                           {40, UINT64, "Time", "us"},
                                           {41, FLOAT, "MCU Temperature", "°C"},
                                           {42, FLOAT, "CMOS Temperature (raw)"},
                                           {43, FLOAT, "FPGA Temperature (random value)", "°C"}};

// One-byte values sit between the floats and shift what follows: the three at bytes 48 to 50 put
// LISA Qw at byte 51. The sum is 12 + 36 + 3 + 20 + 2 + 4 + 1 = 78.
inline constexpr Variable SOLUTION[] = {{44, UINT32, "Ticks"},
                                        {45, UINT64, "Time"},
                                        {46, FLOAT, "Calibrated quaternion Qw"},
                                        {47, FLOAT, "Calibrated quaternion Qx"},
                                        {48, FLOAT, "Calibrated quaternion Qy"},
                                        {49, FLOAT, "Calibrated quaternion Qz"},
                                        {50, FLOAT, "Track confidence"},
                                        {51, FLOAT, "Track Qw"},
                                        {52, FLOAT, "Track Qx"},
                                        {53, FLOAT, "Track Qy"},
                                        {54, FLOAT, "Track Qz"},
                                        {55, UINT8, "Track removed"},
                                        {56, UINT8, "Number of stars centroided"},
                                        {57, UINT8, "Number of stars matched database"},
                                        {58, FLOAT, "LISA Qw"},
                                        {59, FLOAT, "LISA Qx"},
                                        {60, FLOAT, "LISA Qy"},
                                        {61, FLOAT, "LISA Qz"},
                                        {62, FLOAT, "LISA Percentage close"},
                                        {63, UINT8, "LISA number of close stars"},
                                        {64, UINT8, "Is trust worthy"},
                                        {65, UINT32, "Stable count"},
                                        {66, UINT8, "Solution strategy"}};

// Four groups of nine bins follow the ticks and time: 12 + 36 * 4 = 156 bytes. Bin n of group g,
// with A as 0, has pool id 69 + 9 * g + n, so BinC2 is 69 + 18 + 2 = 89.
inline constexpr Variable HISTOGRAM[] = {
    {67, UINT32, "Ticks"}, {68, UINT64, "Time (time stamp)", "us"},
    {69, UINT32, "BinA0"}, {70, UINT32, "BinA1"},  {71, UINT32, "BinA2"},  {72, UINT32, "BinA3"},
    {73, UINT32, "BinA4"}, {74, UINT32, "BinA5"},  {75, UINT32, "BinA6"},  {76, UINT32, "BinA7"},
    {77, UINT32, "BinA8"}, {78, UINT32, "BinB0"},  {79, UINT32, "BinB1"},  {80, UINT32, "BinB2"},
    {81, UINT32, "BinB3"}, {82, UINT32, "BinB4"},  {83, UINT32, "BinB5"},  {84, UINT32, "BinB6"},
    {85, UINT32, "BinB7"}, {86, UINT32, "BinB8"},  {87, UINT32, "BinC0"},  {88, UINT32, "BinC1"},
    {89, UINT32, "BinC2"}, {90, UINT32, "BinC3"},  {91, UINT32, "BinC4"},  {92, UINT32, "BinC5"},
    {93, UINT32, "BinC6"}, {94, UINT32, "BinC7"},  {95, UINT32, "BinC8"},  {96, UINT32, "BinD0"},
    {97, UINT32, "BinD1"}, {98, UINT32, "BinD2"},  {99, UINT32, "BinD3"},  {100, UINT32, "BinD4"},
    {101, UINT32, "BinD5"}, {102, UINT32, "BinD6"}, {103, UINT32, "BinD7"}, {104, UINT32, "BinD8"}};

// This row does not describe where the value lies in the reply: the checksum is at byte 9 of the
// data, behind region, address and length, which decodeChecksumReply reads separately.
inline constexpr Variable CHECKSUM[] = {{105, UINT32, "Checksum"}};

// offset is the only signed integer in the tables. The eight Reg and Val pairs alternate from byte
// 17 to byte 32, and Freq 1 closes the set at byte 33, giving 34 bytes.
inline constexpr Variable CAMERA[] = {
    {106, UINT8, "mode"},    {107, FLOAT, "focallength"}, {108, FLOAT, "exposure"},
    {109, FLOAT, "interval"}, {110, INT16, "offset"},     {111, UINT8, "PGA gain"},
    {112, UINT8, "ADC gain"}, {113, UINT8, "Reg 1"},      {114, UINT8, "Val 1"},
    {115, UINT8, "Reg 2"},   {116, UINT8, "Val 2"},       {117, UINT8, "Reg 3"},
    {118, UINT8, "Val 3"},   {119, UINT8, "Reg 4"},       {120, UINT8, "Val 4"},
    {121, UINT8, "Reg 5"},   {122, UINT8, "Val 5"},       {123, UINT8, "Reg 6"},
    {124, UINT8, "Val 6"},   {125, UINT8, "Reg 7"},       {126, UINT8, "Val 7"},
    {127, UINT8, "Reg 8"},   {128, UINT8, "Val 8"},       {129, UINT8, "Freq 1"}};

// The ten rows take 1 + 9 * 4 = 37 of the 41 data bytes, so the last four are left unread. An
// eleventh row could not simply take id 140, because the id check jumps from there to 156.
inline constexpr Variable LIMITS[] = {
    {130, UINT8, "action"},         {131, FLOAT, "FPGA18Current"},  {132, FLOAT, "FPGA25Current"},
    {133, FLOAT, "FPGA10Current"},  {134, FLOAT, "MCUCurrent"},     {135, FLOAT, "CMOS21Current"},
    {136, FLOAT, "CMOSPixCurrent"}, {137, FLOAT, "CMOS33Current"},  {138, FLOAT, "CMOSVResCurrent"},
    {139, FLOAT, "CMOSTemperature"}};

// Pool ids resume here after the second gap, so loglevel n has id 155 + n.
inline constexpr Variable LOG_LEVEL[] = {
    {156, UINT8, "loglevel1"},  {157, UINT8, "loglevel2"},  {158, UINT8, "loglevel3"},
    {159, UINT8, "loglevel4"},  {160, UINT8, "loglevel5"},  {161, UINT8, "loglevel6"},
    {162, UINT8, "loglevel7"},  {163, UINT8, "loglevel8"},  {164, UINT8, "loglevel9"},
    {165, UINT8, "loglevel10"}, {166, UINT8, "loglevel11"}, {167, UINT8, "loglevel12"},
    {168, UINT8, "loglevel13"}, {169, UINT8, "loglevel14"}, {170, UINT8, "loglevel15"},
    {171, UINT8, "loglevel16"}};

// The scalar part comes first, as in the quaternions of SOLUTION.
inline constexpr Variable MOUNTING[] = {
    {172, FLOAT, "qw"}, {173, FLOAT, "qx"}, {174, FLOAT, "qy"}, {175, FLOAT, "qz"}};

// The two thresholds are 16 bits wide, at bytes 2 and 4, which makes 1 + 1 + 2 + 2 + 1 = 7 bytes.
inline constexpr Variable IMAGE_PROCESSOR[] = {{176, UINT8, "mode"},
                                               {177, UINT8, "store"},
                                               {178, UINT16, "signal threshold"},
                                               {179, UINT16, "dark threshold"},
                                               {180, UINT8, "background compensation"}};

// One flag byte and twelve floats give 1 + 12 * 4 = 49 bytes. The transmatrix labels end in a
// space, which shows up in the print before the colon.
inline constexpr Variable CENTROIDING[] = {
    {181, UINT8, "enable filter"},   {182, FLOAT, "max quality"},
    {183, FLOAT, "dark threshold"},  {184, FLOAT, "min quality"},
    {185, FLOAT, "max intensity"},   {186, FLOAT, "min intensity"},
    {187, FLOAT, "max magnitude"},   {188, FLOAT, "gaussian cmax"},
    {189, FLOAT, "gaussian cmin"},   {190, FLOAT, "transmatrix 00 "},
    {191, FLOAT, "transmatrix 01 "}, {192, FLOAT, "transmatrix 10 "},
    {193, FLOAT, "transmatrix 11 "}};

// mode is 32 bits wide here but 8 bits in CAMERA, IMAGE_PROCESSOR and ALGO. Reading it with
// value<uint8_t>(0) would throw std::bad_variant_access.
inline constexpr Variable LISA[] = {{194, UINT32, "mode"},
                                    {195, FLOAT, "prefilter dist threshold"},
                                    {196, FLOAT, "prefilter angle threshold"},
                                    {197, FLOAT, "fov width"},
                                    {198, FLOAT, "fov height"},
                                    {199, FLOAT, "float star limit"},
                                    {200, FLOAT, "close star limit"},
                                    {201, FLOAT, "rating weight close star count"},
                                    {202, FLOAT, "rating weight fraction close"},
                                    {203, FLOAT, "rating weight mean sum"},
                                    {204, FLOAT, "rating weight db star count"},
                                    {205, UINT8, "max combinations"},
                                    {206, UINT8, "nr stars stop"},
                                    {207, FLOAT, "fraction close stop"}};

inline constexpr Variable MATCHING[] = {{208, FLOAT, "squared distance limit"},
                                        {209, FLOAT, "squared shift limit"}};

// The single byte comes last, so the three floats stay at bytes 0, 4 and 8 and the sum is 13.
inline constexpr Variable TRACKING[] = {{210, FLOAT, "thin limit"},
                                        {211, FLOAT, "outlier threshold"},
                                        {212, FLOAT, "outlier threshold quest"},
                                        {213, UINT8, "tracker choice"}};

// A single byte at each end puts the floats at bytes 1 and 5: 1 + 4 + 4 + 1 = 10.
inline constexpr Variable VALIDATION[] = {{214, UINT8, "stable count"},
                                          {215, FLOAT, "max difference"},
                                          {216, FLOAT, "min tracker confidence"},
                                          {217, UINT8, "min matched stars"}};

// The confidences lie at bytes 1 and 6, each followed by its one-byte match count, for 11 bytes in
// all.
inline constexpr Variable ALGO[] = {{218, UINT8, "mode"},
                                    {219, FLOAT, "i2t min confidence"},
                                    {220, UINT8, "i2t min matched"},
                                    {221, FLOAT, "i2l min confidence"},
                                    {222, UINT8, "i2l min matched"}};

// The entry labelled telemetry n has pool id 222 + n.
inline constexpr Variable SUBSCRIPTION[] = {
    {223, UINT8, "telemetry 1"},  {224, UINT8, "telemetry 2"},  {225, UINT8, "telemetry 3"},
    {226, UINT8, "telemetry 4"},  {227, UINT8, "telemetry 5"},  {228, UINT8, "telemetry 6"},
    {229, UINT8, "telemetry 7"},  {230, UINT8, "telemetry 8"},  {231, UINT8, "telemetry 9"},
    {232, UINT8, "telemetry 10"}, {233, UINT8, "telemetry 11"}, {234, UINT8, "telemetry 12"},
    {235, UINT8, "telemetry 13"}, {236, UINT8, "telemetry 14"}, {237, UINT8, "telemetry 15"},
    {238, UINT8, "telemetry 16"}};

inline constexpr Variable LOG_SUBSCRIPTION[] = {{239, UINT8, "level 1"},
                                                {240, UINT8, "module 1"},
                                                {241, UINT8, "level 2"},
                                                {242, UINT8, "module 2"}};

// Holds the highest pool id, 244. A row added behind it also needs the end value in
// tablesConsistent() raised.
inline constexpr Variable DEBUG_CAMERA[] = {{243, UINT32, "timing"}, {244, UINT32, "test"}};

}  // namespace rows

// Set ids equal the ids of the handler commands whose replies fill them.
inline constexpr SetLayout TIME_SET{"TimeSet", 4, ReplyKind::TELEMETRY, 24, rows::TIME};
inline constexpr SetLayout VERSION_SET{"VersionSet", 2, ReplyKind::TELEMETRY, 15, rows::VERSION};
inline constexpr SetLayout INTERFACE_SET{"InterfaceSet", 3, ReplyKind::TELEMETRY, 20,
                                       rows::INTERFACE};
inline constexpr SetLayout POWER_SET{"PowerSet", 11, ReplyKind::TELEMETRY, 76, rows::POWER};
inline constexpr SetLayout TEMPERATURE_SET{"TemperatureSet", 25, ReplyKind::TELEMETRY, 24,
                                         rows::TEMPERATURE};
inline constexpr SetLayout SOLUTION_SET{"SolutionSet", 24, ReplyKind::TELEMETRY, 78,
                                      rows::SOLUTION};
inline constexpr SetLayout HISTOGRAM_SET{"HistogramSet", 28, ReplyKind::TELEMETRY, 156,
                                       rows::HISTOGRAM};
// The null name keeps printSet silent. The length is that of the whole reply data, equal to
// ChecksumReply::SIZE, although the set stores only 4 bytes of it.
inline constexpr SetLayout CHECKSUM_SET{nullptr, 50, ReplyKind::CHECKSUM, 13, rows::CHECKSUM};
// Parameter replies have no status byte, so this set needs at least 2 + 34 = 36 decoded bytes.
inline constexpr SetLayout CAMERA_SET{"CameraSet", 67, ReplyKind::PARAMETER, 34, rows::CAMERA};
// Giving 41 rather than the 37 stored bytes makes fillFromReply refuse a reply that lacks the
// unstored value.
inline constexpr SetLayout LIMITS_SET{"LimitsSet", 68, ReplyKind::PARAMETER, 41, rows::LIMITS};
inline constexpr SetLayout LOG_LEVEL_SET{"LogLevelSet", 69, ReplyKind::PARAMETER, 16,
                                       rows::LOG_LEVEL};
inline constexpr SetLayout MOUNTING_SET{"MountingSet", 70, ReplyKind::PARAMETER, 16,
                                      rows::MOUNTING};
inline constexpr SetLayout IMAGE_PROCESSOR_SET{"ImageProcessorSet", 71, ReplyKind::PARAMETER, 7,
                                             rows::IMAGE_PROCESSOR};
inline constexpr SetLayout CENTROIDING_SET{"CentroidingSet", 72, ReplyKind::PARAMETER, 49,
                                         rows::CENTROIDING};
inline constexpr SetLayout LISA_SET{"LisaSet", 73, ReplyKind::PARAMETER, 50, rows::LISA};
inline constexpr SetLayout MATCHING_SET{"MatchingSet", 74, ReplyKind::PARAMETER, 8,
                                      rows::MATCHING};
inline constexpr SetLayout TRACKING_SET{"TrackingSet", 75, ReplyKind::PARAMETER, 13,
                                      rows::TRACKING};
inline constexpr SetLayout VALIDATION_SET{"ValidationSet", 76, ReplyKind::PARAMETER, 10,
                                        rows::VALIDATION};
inline constexpr SetLayout ALGO_SET{"AlgoSet", 77, ReplyKind::PARAMETER, 11, rows::ALGO};
inline constexpr SetLayout SUBSCRIPTION_SET{"SubscriptionSet", 78, ReplyKind::PARAMETER, 16,
                                          rows::SUBSCRIPTION};
inline constexpr SetLayout LOG_SUBSCRIPTION_SET{"LogSubscriptionSet", 79, ReplyKind::PARAMETER, 4,
                                              rows::LOG_SUBSCRIPTION};
inline constexpr SetLayout DEBUG_CAMERA_SET{"DebugCameraSet", 80, ReplyKind::PARAMETER, 8,
                                          rows::DEBUG_CAMERA};

// The order must match Datasets::all, since bySetId takes an index from here and applies it there.
// A new set goes into both at the same place; tablesConsistent() sees only this list. Pool ids
// must rise in this order too.
inline constexpr const SetLayout* ALL_SETS[] = {
    &TIME_SET,         &VERSION_SET,      &INTERFACE_SET,     &POWER_SET,
    &TEMPERATURE_SET,  &SOLUTION_SET,     &HISTOGRAM_SET,     &CHECKSUM_SET,
    &CAMERA_SET,       &LIMITS_SET,       &LOG_LEVEL_SET,     &MOUNTING_SET,
    &IMAGE_PROCESSOR_SET, &CENTROIDING_SET, &LISA_SET,        &MATCHING_SET,
    &TRACKING_SET,     &VALIDATION_SET,   &ALGO_SET,          &SUBSCRIPTION_SET,
    &LOG_SUBSCRIPTION_SET, &DEBUG_CAMERA_SET};
// Also sizes Datasets::all. A set listed here but forgotten there would leave a null pointer at
// the end of that array.
constexpr size_t SET_COUNT = std::size(ALL_SETS);

// Each set's data holds exactly its variables; only the limits carry more (their eleventh
// value is not stored), and the checksum set keeps one value of its 13-byte reply. Pool ids rise through the sets without a gap except 13-20 and 140-155.
constexpr bool tablesConsistent() {
  // The pool id the next row must have, carried on from one set to the next.
  LocalPoolId next = 0;
  for (const SetLayout* set : ALL_SETS) {
    size_t bytes = variableBytes(set->variables);
    // Rows that need more than the data length would make deserialisation run out of bytes, so no
    // set is exempt from this.
    if (bytes > set->dataLength) return false;
    bool longer = set->setId == LIMITS_SET.setId || set->kind == ReplyKind::CHECKSUM;
    if (bytes != set->dataLength && !longer) return false;
    for (const Variable& v : set->variables) {
      // The jump comes before the comparison, so after 12 only 21 is accepted, and after 139 only
      // 156.
      if (next == 13) next = 21;
      if (next == 140) next = 156;
      if (v.poolId != next) return false;
      next++;
    }
  }
  // Catches rows or sets missing at the very end, which the loop alone would pass over.
  return next == 245;
}
// A failure names no set, so compare the byte sum and the pool ids of the table last edited.
static_assert(tablesConsistent());

}  // namespace startracker
