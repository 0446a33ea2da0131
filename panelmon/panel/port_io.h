#pragma once

#include <cstdint>

/// Every byte between the daemon and the front panel passes through one PortIo. The appliance uses
/// HardwarePorts (x86 port instructions); tests and the demo use EmulatedPanel. Implementations are
/// async-signal-safe in Out and In: the termination handler draws through them.
class PortIo {
 public:
  virtual ~PortIo() = default;
  /// Asks for access to count ports from base; 0 when granted, else the errno of the refusal.
  virtual int RequestAccess(uint16_t base, unsigned count) = 0;
  virtual void Out(uint8_t value, uint16_t port) = 0;
  virtual uint8_t In(uint16_t port) = 0;
};

/// The parallel port itself, through ioperm and the in/out instructions (x86 only; elsewhere
/// RequestAccess returns ENOSYS). Out and In touch only ports that access was granted for: an
/// ungranted port instruction would kill the process. In answers 0xFF for those.
class HardwarePorts : public PortIo {
 public:
  int RequestAccess(uint16_t base, unsigned count) override;
  void Out(uint8_t value, uint16_t port) override;
  uint8_t In(uint16_t port) override;

 private:
  bool Granted(uint16_t port) const;

  bool Granted_ = false;
  uint16_t GrantedBase_ = 0;
  unsigned GrantedCount_ = 0;
};
