#include "mission/power/plPcduDefinitions.h"

namespace plpcdu {

namespace {
constexpr float VOLTAGE_SCALE = 0.003663004f;
constexpr float ADC_FULL_SCALE = 4095.0f;
constexpr float REFERENCE_V = 2.5f;
constexpr float NEG_V_OFFSET = 3.3f;
constexpr float NEG_V_GAIN = 2.821168f;
}  // namespace

std::array<float, NUM_CHANNELS> processAdcCounts(const std::array<uint16_t, NUM_CHANNELS>& raw) {
  auto r = [&](size_t i) { return static_cast<float>(raw[i]); };
  std::array<float, NUM_CHANNELS> p{};
  p[U_CHANNEL_0] = r(0) * 6.0f / ADC_FULL_SCALE * REFERENCE_V;
  p[U_NEG_V_FB] = NEG_V_OFFSET - (NEG_V_OFFSET - r(1) / ADC_FULL_SCALE * REFERENCE_V) * NEG_V_GAIN;
  p[I_HPA] = r(2) * 0.0007631258f * 1000.0f;
  p[U_HPA_DIV_6] = r(3) * VOLTAGE_SCALE;
  p[I_MPA] = r(4) * 0.00040700042f * 1000.0f;
  p[U_MPA_DIV_6] = r(5) * VOLTAGE_SCALE;
  p[I_TX] = r(6) * 0.00012210013f * 1000.0f;
  p[U_TX_DIV_6] = r(7) * VOLTAGE_SCALE;
  p[I_X8] = r(8) * 0.00040700042f * 1000.0f;
  p[U_X8_DIV_6] = r(9) * VOLTAGE_SCALE;
  p[I_DRO] = r(10) * 0.00002775003f * 1000.0f;
  p[U_DRO_DIV_6] = r(11) * VOLTAGE_SCALE;
  return p;
}

}  // namespace plpcdu
