/*
 * Checks telecommands of one APID, routes them by PUS service type and reports whether each was
 * accepted. selectDestination leaves its verdict in tcStatus and the header state in reader and
 * headerLoaded; handleSendResult builds the acceptance report from these, so it must run after it
 * for the same message. A rejected packet is reported and its store element deleted. initialize
 * registers this object with the packet source, which then forwards matching telecommands to it.
 */
#include "framework/tmtc/tcdistribution/PusDistributor.h"

#include "framework/core/globalfunctions/CRC.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/tmtc/tcdistribution/tcdistributionDefinitions.h"

namespace {

void printDestinationNotFound(uint32_t more) {
  debugStream << "PUSDistributor::handlePacket: Destination not found";
  debugStream << RepeatedLine::countSuffix(more) << std::endl;
}

}  // namespace

PusTcChecker::PusTcChecker(uint16_t apid, uint8_t packetType, uint8_t pusVersion)
    : pusVersion(pusVersion), apid(apid) {
  (void)packetType;
}

ReturnCode PusTcChecker::checkPacket(const PusTcReader& packet) const {
  if (!packet.hasSecondaryHeader()) {
    return tcdistrib::INVALID_SECONDARY_HEADER_FIELD;
  }
  // The CRC runs over the whole packet including its trailing checksum, so an intact packet leaves
  // a remainder of 0.
  if (computeCrc16(packet.getRawPacket(), packet.getTotalPacketLength(), 0xFFFF) != 0) {
    return tcdistrib::INCORRECT_CHECKSUM;
  }
  if (packet.getApid() != apid) {
    return tcdistrib::ILLEGAL_APID;
  }
  if (packet.getPusVersion() != pusVersion) {
    return tcdistrib::INVALID_PUS_VERSION;
  }
  return RESULT_OK;
}

PusDistributor::PusDistributor(uint16_t apid, ObjectId objectId, CCSDSDistributorIF* packetSource,
                               StorageManagerIF* tcStore)
    : TcDistributor(objectId),
      tcStore(tcStore),
      checker(apid, ccsds::PACKET_TYPE_TC),
      packetSource(packetSource) {}

ReturnCode PusDistributor::initialize() {
  if (tcStore == nullptr) {
    tcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::TC_STORE);
    if (tcStore == nullptr) {
      return ObjectManagerIF::OBJECT_MISSING;
    }
  }
  if (packetSource == nullptr) {
    errorStream << "PUSDistributor::initialize: Packet source invalid" << std::endl;
    errorStream << " Make sure it exists and implements CCSDSDistributorIF!" << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  if (verifyChannel == nullptr) {
    verifyChannel = ObjectManager::singleton()->findObjectAs<VerificationReporterIF>(
        objects::VERIFICATION_REPORTER);
    if (verifyChannel == nullptr) {
      return ObjectManagerIF::OBJECT_MISSING;
    }
  }
  // Registration comes last, so a distributor missing its store or reporter is not entered as a
  // destination.
  return packetSource->registerApplication(this);
}

TcDistributor::TcMqMapIter PusDistributor::selectDestination() {
  // Cleared before any early return, otherwise the report could carry the header words of the
  // previous packet.
  headerLoaded = false;
  const uint8_t* packet = nullptr;
  size_t size = 0;
  if (tcStore == nullptr ||
      tcStore->readData(currentMessage.getStoreId(), &packet, &size) != RESULT_OK ||
      packet == nullptr) {
    tcStatus = RESULT_FAILED;
    return queueMap.end();
  }
  ReturnCode result = reader.setBuffer(packet, size);
  // The header words for the report are readable as soon as the element holds a header.
  headerLoaded = size >= ccsds::HEADER_LEN;
  if (result != RESULT_OK || reader.parsePacket() != RESULT_OK) {
    tcStatus = tcdistrib::TC_PACKET_INVALID;
    return queueMap.end();
  }
  tcStatus = checker.checkPacket(reader);
  if (tcStatus != RESULT_OK) {
    warningStream << "PUSDistributor::handlePacket: Packet format invalid, "
                  << tcdistrib::reasonText(tcStatus) << " error" << std::endl;
  }
  TcMqMapIter position = queueMap.find(reader.getService());
  if (position == queueMap.end()) {
    tcStatus = tcdistrib::DESTINATION_NOT_FOUND;
    destinationLine.occurred([](uint32_t more) { printDestinationNotFound(more); });
    return queueMap.end();
  }
  // A destination found for a packet that failed its check is withheld, so the packet is not
  // forwarded.
  return tcStatus == RESULT_OK ? position : queueMap.end();
}

ReturnCode PusDistributor::handleSendResult(ReturnCode result) {
  // An earlier verdict takes precedence: after INCORRECT_CHECKSUM, a failing result does not
  // replace that code. Only a packet that passed so far takes on the send error.
  if (result != RESULT_OK && tcStatus == RESULT_OK) {
    tcStatus = result;
  }
  // Without a full header in the element, both words are reported as 0 instead of being read from
  // the buffer.
  uint16_t packetId = headerLoaded ? reader.getPacketIdWord() : 0;
  uint16_t seqCtrl = headerLoaded ? reader.getSeqCtrlWord() : 0;
  VerifFailureParams params;
  params.reportId = tcStatus == RESULT_OK ? ACCEPTANCE_SUCCESS : ACCEPTANCE_FAILURE;
  params.ackFlags = ecss::ACK_ALL;
  params.tcPacketId = packetId;
  params.tcSeqCtrl = seqCtrl;
  params.errorCode = tcStatus;
  params.step = 0;
  heldReport.send(verifyChannel, params);
  if (tcStatus == RESULT_OK) {
    return RESULT_OK;
  }
  if (tcStore != nullptr) {
    // The report is built from values already copied out of the packet, so the element can go now.
    // On acceptance this is not reached, as the receiving service then needs the element.
    tcStore->deleteData(currentMessage.getStoreId());
  }
  return RESULT_FAILED;
}

bool PusDistributor::readyForNext() {
  destinationLine.settle([](uint32_t more) { printDestinationNotFound(more); });
  // The result of flushing the held acceptance report decides whether the next telecommand may be
  // taken.
  return heldReport.flush(verifyChannel);
}

ReturnCode PusDistributor::registerService(AcceptsTelecommandsIF* service) {
  if (service == nullptr) {
    return RESULT_FAILED;
  }
  // The first service registered under a type keeps it; a duplicate is refused and the map stays
  // unchanged.
  if (!queueMap.emplace(service->getRoutingKey(), service->getTcQueueId()).second) {
    errorStream << "PUSDistributor::registerService: Service ID already exists in map" << std::endl;
    return tcdistrib::SERVICE_ID_ALREADY_EXISTS;
  }
  return RESULT_OK;
}
