// panelmon: the front-panel daemon. The foreground process starts the background one, learns
// whether it got the panel's port, records its id in the pid file and ends; the background process
// shows the splash screen and opens the main menu on a button press until SIGTERM ends it.
#include <exception>
#include <iostream>

#include "daemon.h"

int main() {
  try {
    return RunDaemon();
  } catch (const std::exception& e) {
    std::cerr << "panelmon: " << e.what() << std::endl;
    return 1;
  }
}
