// The default records of SYSDAT1.DAT, SYSDAT2.DAT and NODE.DAT as the tables give
// them, offset by offset, for the tests of their creators.
#pragma once

#include <cstdint>
#include <string>

namespace korva::testing {

std::string defaultSysDat1();
// For the node directory `directory` as nodePath gives it.
std::string defaultSysDat2(const std::string& directory);
// For node number `number`.
std::string defaultNodeDat(std::uint16_t number);

// A system record with a byte of its own everywhere, reserved parts included, and
// `nodeCount` nodes registered.
std::string busySysDat1(std::uint16_t nodeCount);

}  // namespace korva::testing
