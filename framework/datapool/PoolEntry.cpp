/*
 * Holds the PoolEntry members that are kept out of the header and instantiates the template for a
 * fixed list of element types.
 */
#include "framework/datapool/PoolEntry.h"

#include "framework/core/globalfunctions/arrayprinter.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

template <typename T>
void PoolEntry<T>::printEntry() const {
  infoStream << "PoolEntry information." << std::endl;
  infoStream << "PoolEntry validity: " << (valid ? "Valid" : "Invalid") << std::endl;
  // Dumps raw memory, so three uint16_t values print as six bytes in the machine's byte order.
  printArray(reinterpret_cast<const uint8_t*>(address), getByteLength(), OutputType::HEX, true, 10);
}

template <typename T>
Type PoolEntry<T>::getElementType() const {
  // 64-bit integers have no PUS type code and come out as the unknown type.
  return Type(Type::of<T>());
}

// Matches the extern declarations in the header; a further element type needs a line in both
// places.
template class PoolEntry<uint8_t>;
template class PoolEntry<int8_t>;
template class PoolEntry<uint16_t>;
template class PoolEntry<int16_t>;
template class PoolEntry<uint32_t>;
template class PoolEntry<int32_t>;
template class PoolEntry<uint64_t>;
template class PoolEntry<float>;
template class PoolEntry<double>;
