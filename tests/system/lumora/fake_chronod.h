// The old name of the shared chronod double, for the tests still using it.
#pragma once

#include "chronod_double.h"

#include <string>
#include <vector>

class FakeChronod : public kv8test::ChronodDouble
{
public:
    FakeChronod() : ChronodDouble(kv8test::ChronodDoubleOptions{}) {}
    using ChronodDouble::ChronodDouble;
    std::vector<kv8test::ChronodRequest> received() const { return requests(); }
};
