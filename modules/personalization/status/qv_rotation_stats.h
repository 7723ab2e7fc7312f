// The activity statistics of the home page, between the home-page information and the category
// model. The statistics' rows and readers fill RefreshRotationStats; without them the list is
// empty and the refresh does nothing.
#pragma once

#include "status/qv_infoviz.h"

class CQvRotationStats : public CQvInfoviz {
 public:
  CQvRotationStats() = default;
  ~CQvRotationStats() override = default;

  // Rebuilds the statistics; 0.
  long RefreshRotationStats() { return 0; }
};
