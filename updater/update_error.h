#pragma once

#include <stdexcept>

/// A failure the operator meets (the account refused, the server unreachable, a bundle refused):
/// what() is the whole message. Nothing on the box has changed when it is raised.
class TUpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
