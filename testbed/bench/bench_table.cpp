/*
 * Prints the header and rows of the ratio table to standard output in matching column widths. Each
 * call flushes, so finished rows show while later measurements run.
 */
#include "bench_table.h"

#include <cmath>
#include <cstdio>

namespace Bench {

namespace {

constexpr int kLabelWidth = 66;

}  // namespace

void printRatioHeader() {
  std::printf("%-*s %14s %14s %8s\n", kLabelWidth, "product vs reference", "product", "reference", "ratio");
  std::printf("%-*s %14s %14s %8s\n", kLabelWidth, std::string(kLabelWidth, '-').c_str(), "--------------",
              "--------------", "--------");
  std::fflush(stdout);
}

void printRatio(const std::string& label, const Pair& pair, const char* unit) {
  // A pair to which no round was added still holds infinity, so it is reported as not measured
  // too.
  if (pair.failed || !std::isfinite(pair.product) || !std::isfinite(pair.reference)) {
    // No figure: the reason instead (what the run printed is above the row).
    std::printf("%-*s not measured: %s\n", kLabelWidth, label.c_str(),
                pair.note.empty() ? "see above" : pair.note.c_str());
  } else {
    char product[32], reference[32], ratio[16];
    std::snprintf(product, sizeof(product), "%.1f %s", pair.product, unit);
    std::snprintf(reference, sizeof(reference), "%.1f %s", pair.reference, unit);
    // Guards the division. With 300 against 200 the row shows 1.50x, eight characters wide like
    // the dash used for a zero reference.
    if (pair.reference > 0) {
      std::snprintf(ratio, sizeof(ratio), "%7.2fx", pair.product / pair.reference);
    } else {
      std::snprintf(ratio, sizeof(ratio), "%8s", "-");
    }
    std::printf("%-*s %14s %14s %s%s%s\n", kLabelWidth, label.c_str(), product, reference, ratio,
                pair.note.empty() ? "" : "  ", pair.note.c_str());
  }
  std::fflush(stdout);
}

}  // namespace Bench
