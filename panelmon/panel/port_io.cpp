#include "panel/port_io.h"

#include <cerrno>

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define PANELMON_HAVE_PORT_IO 1
#endif

bool HardwarePorts::Granted(uint16_t port) const {
  // With base 0x378 and count 3, port 0x37A is at distance 2 and passes; 0x37B is at 3 and does
  // not.
  return Granted_ && port >= GrantedBase_ &&
         static_cast<unsigned>(port - GrantedBase_) < GrantedCount_;
}

#ifdef PANELMON_HAVE_PORT_IO

int HardwarePorts::RequestAccess(uint16_t base, unsigned count) {
  // A refusal changes no field, so an earlier grant stays in force.
  if (ioperm(base, count, 1) != 0) return errno;
  Granted_ = true;
  GrantedBase_ = base;
  GrantedCount_ = count;
  return 0;
}

void HardwarePorts::Out(uint8_t value, uint16_t port) {
  if (Granted(port)) outb(value, port);
}

[[gnu::hot]] uint8_t HardwarePorts::In(uint16_t port) { return Granted(port) ? inb(port) : 0xFF; }

#else

int HardwarePorts::RequestAccess(uint16_t, unsigned) { return ENOSYS; }

void HardwarePorts::Out(uint8_t, uint16_t) {}

uint8_t HardwarePorts::In(uint16_t) { return 0xFF; }

#endif
