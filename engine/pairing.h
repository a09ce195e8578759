// Which pairing a comparison runs: the standard one, or the extended one that also finds functions
// reached only through pointers and tells equal fingerprints apart.
#pragma once

namespace varbek {

enum class Pairing { kStandard, kExtended };

}  // namespace varbek
