#pragma once

#include "framework/core/objectmanager/ObjectId.h"

// Object ids of the framework's own objects and of the TM/TC objects built with them.
// Mission objects add their ids to the same namespace in their own header.
namespace objects {

using ::NO_OBJECT;

// The framework range; the two markers name no object.
constexpr ObjectId VOLN_OBJECTS_START = 0x53000000;
constexpr ObjectId VOLN_OBJECTS_END = 0x53FFFFFF;

// PUS services: 0x530000SS with the service number written in hexadecimal digits.
constexpr ObjectId PUS_SERVICE_1_VERIFICATION = 0x53000001;
constexpr ObjectId PUS_SERVICE_2_DEVICE_ACCESS = 0x53000002;
constexpr ObjectId PUS_SERVICE_3_HOUSEKEEPING = 0x53000003;
constexpr ObjectId PUS_SERVICE_5_EVENT_REPORTING = 0x53000005;
constexpr ObjectId PUS_SERVICE_8_FUNCTION_MGMT = 0x53000008;
constexpr ObjectId PUS_SERVICE_9_TIME_MGMT = 0x53000009;
constexpr ObjectId PUS_SERVICE_11_TC_SCHEDULER = 0x53000011;
constexpr ObjectId PUS_SERVICE_17_TEST = 0x53000017;
constexpr ObjectId PUS_SERVICE_20_PARAMETERS = 0x53000020;
constexpr ObjectId PUS_SERVICE_200_MODE_MGMT = 0x53000200;
constexpr ObjectId PUS_SERVICE_201_HEALTH = 0x53000201;

constexpr ObjectId CFDP_PACKET_DISTRIBUTOR = 0x53001000;
constexpr ObjectId HEALTH_TABLE = 0x53010000;
constexpr ObjectId MODE_STORE = 0x53010100;
constexpr ObjectId EVENT_MANAGER = 0x53030000;
constexpr ObjectId INTERNAL_ERROR_REPORTER = 0x53040000;
constexpr ObjectId TC_STORE = 0x534F0100;
constexpr ObjectId TM_STORE = 0x534F0200;
constexpr ObjectId IPC_STORE = 0x534F0300;
constexpr ObjectId TIME_STAMPER = 0x53500010;
constexpr ObjectId VERIFICATION_REPORTER = 0x53500020;

// TM/TC objects of the ground link.
constexpr ObjectId CCSDS_PACKET_DISTRIBUTOR = 0x50000100;
constexpr ObjectId PUS_PACKET_DISTRIBUTOR = 0x50000200;
constexpr ObjectId TMTC_BRIDGE = 0x50000300;
constexpr ObjectId TMTC_POLLING_TASK = 0x50000400;
constexpr ObjectId TM_FUNNEL = 0x73000100;

}  // namespace objects
