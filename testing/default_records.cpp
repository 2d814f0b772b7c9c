/*
 * Builds byte images of fixed-size records for tests. Each function starts an ExpectedBytes,
 * writes texts and numbers at set offsets and returns its bytes; nothing is shared between calls.
 * The default records vary at most by a directory or a node number, while the busy one is filled
 * with a pattern throughout.
 */
#include "testing/default_records.hpp"

#include "testing/file_checks.hpp"

namespace korva::testing {

std::string defaultSysDat1() {
  ExpectedBytes e(4096);
  e.text(81, "Unnamed BBS").text(122, "Joe Sysop").text(183, "ZIP").text(203, "SCAN.EXE %F /ALL /NOMEM");
  e.text(284, "PKZIP.EXE -a -ex %F").text(365, "PKUNZIP.EXE -o %F");
  e.text(446, "ARJ.EXE a %F").text(527, "ARJ.EXE e %F");
  e.text(608, "LHA.EXE a /m %F").text(689, "LHA.EXE e %F");
  e.text(770, "PAK.EXE a /c %F").text(851, "PAK.EXE e %F");
  e.text(932, "PAK.EXE a %F").text(1013, "PAK.EXE e %F");
  e.text(1094, "PKZIP.EXE -a -ex %F").text(1175, "PKUNZIP.EXE -o %F");
  e.text(1256, "RAR.EXE a %F").text(1337, "RAR.EXE e %F");
  e.text(1418, "01/01/90");
  e.le16(1437, 60).le16(1439, 5).le16(1441, 60).le16(1443, 100).le16(1445, 10).le16(1447, 60).le16(1449, 1);
  e.byte(1461, 0x19);
  return e.bytes;
}

std::string defaultSysDat2(const std::string& directory) {
  ExpectedBytes e(256);
  // The backslash goes right behind the text: a directory of 6 characters fills 0 to 5 and puts it
  // at 6.
  e.text(0, directory).byte(directory.size(), '\\');
  return e.bytes;
}

std::string defaultNodeDat(std::uint16_t number) {
  ExpectedBytes e(4096);
  e.text(0, "ATS0=0Q0E0M0V1H0S2=43X1^M").text(81, "ARQ").text(86, "ATZ^M").text(102, "ATA^M");
  e.text(118, "ATH0^M").text(134, "ATH1^M").text(150, "01/01/90");
  e.le16(159, number).le16(161, 1).le16(163, 5).le16(165, 1).le16(167, 0).le16(169, 3).le16(171, 0);
  e.le32(175, 2400).byte(179, 0x20);
  return e.bytes;
}

std::string busySysDat1(std::uint16_t nodeCount) {
  ExpectedBytes e(4096);
  // The cast keeps the value modulo 256: offset 0 gives 11, offset 7 gives 270 - 256 = 14. The
  // count must be written after this loop, which would otherwise overwrite it.
  for (std::size_t i = 0; i < 4096; ++i) e.byte(i, static_cast<std::uint8_t>(i * 37 + 11));
  e.le16(1427, nodeCount);
  return e.bytes;
}

}  // namespace korva::testing
