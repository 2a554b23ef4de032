/*
 * Ties one sensor's failure isolation to the ACS board assembly.
 */
#include "mission/acs/AcsBoardFdir.h"

#include "mission/acs/AcsBoardAssembly.h"

AcsBoardFdir::AcsBoardFdir(ObjectId owner)
    : DeviceHandlerFailureIsolation(owner, acsBoard::ACS_BOARD_ASS) {}
