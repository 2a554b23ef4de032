/*
 * Prepares the run root for the simulated star tracker and then puts the model on its line. The
 * log and fault paths are handed over and a missing parameter file is written first, so all of
 * that is in place before the line can bring a request. A failed write or a failed line is
 * reported through the error text.
 */
#include "sim/startracker/StarTrackerHostRun.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "hal/linux/FixedPaths.h"
#include "mission/startracker/arcsecJsonTables.h"
#include "sim/startracker/StarTrackerModel.h"

namespace sim::startracker {

namespace {

constexpr const char* PARAMETER_FILE = "/mnt/sd0/startracker/ground-config.json";

// Written beside and renamed over: the flight side never reads half a file.
bool writeWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    // The inner block closes the stream before the rename. The flush brings a failed open or write
    // to light, and the old file then stays as it was.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

// The model's parameter store starts at zero: every value is "0".
std::string defaultParameterFile() {
  const arcsecjson::ParamSet* sets[] = {
      &arcsecjson::LOG_LEVEL,  &arcsecjson::LIMITS,       &arcsecjson::MOUNTING,
      &arcsecjson::CAMERA,     &arcsecjson::IMAGE_PROCESSOR, &arcsecjson::CENTROIDING,
      &arcsecjson::LISA,       &arcsecjson::MATCHING,     &arcsecjson::TRACKING,
      &arcsecjson::VALIDATION, &arcsecjson::ALGO,         &arcsecjson::SUBSCRIPTION,
      &arcsecjson::LOG_SUBSCRIPTION, &arcsecjson::DEBUG_CAMERA};
  std::string text = "{\n    \"properties\": [";
  for (const arcsecjson::ParamSet* set : sets) {
    text += std::string(set == sets[0] ? "" : ",") + "\n        {\n            \"name\": \"" +
            set->name + "\",\n            \"fields\": [";
    for (const arcsecjson::Field& field : set->fields) {
      // A comma goes before each element but the first, which is told by its address, so none
      // trails in the JSON.
      text += std::string(&field == set->fields.data() ? "" : ",") +
              "\n                {\"name\": \"" + field.key + "\", \"value\": \"0\"}";
    }
    text += "\n            ]\n        }";
  }
  return text + "\n    ]\n}\n";
}

bool startStarTrackerModel(ObjectId switcherId, std::string& error) {
  // Built at the first call and never deleted, so the model outlives every user of the line.
  static auto* model = new strsim::StarTrackerModel(switcherId);
  std::error_code ignored;
  const std::string folder = FixedPaths::resolve("/sim/startracker");
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ignored);
    model->setLog(folder + "/log");
    model->setFaultFile(folder + "/faults");
  }
  const std::string parameters = FixedPaths::resolve(PARAMETER_FILE);
  // An existing file is left alone, so values edited there survive the next start.
  if (!parameters.empty() && !std::filesystem::exists(parameters, ignored)) {
    std::filesystem::create_directories(std::filesystem::path(parameters).parent_path(), ignored);
    if (!writeWhole(parameters, defaultParameterFile())) {
      error = "parameter file not written";
      return false;
    }
  }
  if (!model->start()) {
    error = "no pseudo-terminal at /dev/ul-str";
    return false;
  }
  return true;
}

}  // namespace sim::startracker
