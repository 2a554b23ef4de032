#pragma once

namespace initmission {

// Builds and initialises every object, then creates and starts the tasks.
void initMission();
void initTasks();

}  // namespace initmission
