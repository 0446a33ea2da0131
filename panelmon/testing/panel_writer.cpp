// panel_writer DIR STEPS PAUSE_MICROS: the emulated panel in DIR changed STEPS times at that pace
// (TRecordingPort), once DIR/reading exists (the reader under test has begun). Then every state
// the controller had goes to DIR/states, each followed by a NUL byte, and it ends with status 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "panel/panel_emulator.h"
#include "testing/recording_port.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: panel_writer DIR STEPS PAUSE_MICROS\n");
    return 2;
  }
  try {
    const std::string dir = argv[1];
    EmulatedPanel panel(dir, RecordingClock);
    TRecordingPort port(panel, std::atol(argv[3]) * 1000L);
    while (access((dir + "/reading").c_str(), F_OK) != 0) usleep(1000);
    port.Scramble(std::atoi(argv[2]));
    std::ofstream out(dir + "/states.new", std::ios::binary);
    for (const std::string& state : port.States) out << state << '\0';
    out.close();
    if (!out || std::rename((dir + "/states.new").c_str(), (dir + "/states").c_str()) != 0) {
      std::fprintf(stderr, "panel_writer: cannot write %s/states\n", dir.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "panel_writer: %s\n", e.what());
    return 1;
  }
}
