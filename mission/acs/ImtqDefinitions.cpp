/*
 * Maps self-test steps to names and pool ids to value types, and builds the variables of a
 * self-test block. Blocks are laid out alike from FIRST_SELF_TEST_ID on, so entryType and the
 * SelfTestBlock constructor rely on the same offsets and must change together.
 */
#include "mission/acs/ImtqDefinitions.h"

namespace IMTQ {

const char* stepName(uint8_t step) {
  static constexpr const char* NAMES[] = {"INIT", "+X", "-X", "+Y", "-Y", "+Z", "-Z", "FINA"};
  // The step is the index, so 1 gives "+X". Callers must expect null above STEP_FINA.
  return step <= STEP_FINA ? NAMES[step] : nullptr;
}

EntryType entryType(LocalPoolId id) {
  switch (id) {
    case DIGITAL_VOLTAGE_MV:
    case ANALOG_VOLTAGE_MV:
      return EntryType::UINT16;
    case COIL_X_TEMPERATURE:
    case COIL_Y_TEMPERATURE:
    case COIL_Z_TEMPERATURE:
    case MCU_TEMPERATURE:
      return EntryType::INT16;
    case MTM_CAL:
      return EntryType::INT32_VECTOR;
    case ACTUATION_CAL_STATUS:
    case ACTUATION_RAW_STATUS:
      return EntryType::UINT8;
    case MTM_RAW:
      return EntryType::FLOAT_VECTOR;
    default:
      break;
  }
  // Checked before the subtraction below, which needs an id at or above the first block.
  if (id < FIRST_SELF_TEST_ID) {
    return EntryType::FLOAT;
  }
  // The remainder drops the block number: FIRST_SELF_TEST_ID + BLOCK_ENTRIES + ERROR_BYTE yields
  // ERROR_BYTE again.
  const LocalPoolId offset = (id - FIRST_SELF_TEST_ID) % BLOCK_ENTRIES;
  if (offset == ERROR_BYTE) return EntryType::UINT8;
  // Works only while the coil temperatures are last in a block.
  return offset >= COIL_TEMPERATURE ? EntryType::INT16 : EntryType::FLOAT;
}

// Each vector takes three consecutive ids from its offset.
SelfTestBlock::SelfTestBlock(ObjectId owner, LocalPoolId first, DataSetIF* set, AccessMode access)
    : errorByte{owner, first + ERROR_BYTE, set, access},
      rawField{{owner, first + RAW_FIELD, set, access},
               {owner, first + RAW_FIELD + 1, set, access},
               {owner, first + RAW_FIELD + 2, set, access}},
      calibratedField{{owner, first + CAL_FIELD, set, access},
                      {owner, first + CAL_FIELD + 1, set, access},
                      {owner, first + CAL_FIELD + 2, set, access}},
      coilCurrent{{owner, first + COIL_CURRENT, set, access},
                  {owner, first + COIL_CURRENT + 1, set, access},
                  {owner, first + COIL_CURRENT + 2, set, access}},
      coilTemperature{{owner, first + COIL_TEMPERATURE, set, access},
                      {owner, first + COIL_TEMPERATURE + 1, set, access},
                      {owner, first + COIL_TEMPERATURE + 2, set, access}} {}

}  // namespace IMTQ
