// The pixel tests' random tiles and comparisons, built into the history tests.
#include "pixel/tests/support/pixtest.cpp"
