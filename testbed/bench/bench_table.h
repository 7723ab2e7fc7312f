// The bench's table of side-by-side rows: the product's figure beside its reference's, each
// the best of several rounds taken in turn, printed with their ratio.
#pragma once

#include <algorithm>
#include <limits>
#include <string>

namespace Bench {

struct Pair {
  double product = std::numeric_limits<double>::infinity();
  double reference = std::numeric_limits<double>::infinity();
  bool failed = false;
  // Printed after the ratio (e.g. how many requests were served); a failed pair's reason.
  std::string note;

  void add(double productFigure, double referenceFigure) {
    product = std::min(product, productFigure);
    reference = std::min(reference, referenceFigure);
  }
};

void printRatioHeader();
// One row; "not measured" and the pair's note instead of the figures when the pair failed.
void printRatio(const std::string& label, const Pair& pair, const char* unit);

}  // namespace Bench
