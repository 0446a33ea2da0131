#pragma once

#include "answers.h"
#include "console.h"

/// Asks each card's address (eth0 may be "dhcp" or "pppoe"), then the default gateway or the PPPoE
/// credentials; appends to interfaceAnswers and sets mode. Returns at once when nics is empty.
/// With given answers (from an answers file) only the questions they leave open are asked.
void AssignInterfaces(Console& console, const DetectedNics& nics,
                      InterfaceAnswers& interfaceAnswers, AssignmentMode& mode,
                      const TGivenAnswers* given = nullptr);
