#pragma once

#include <opencv2/core.hpp>

#include <vector>

// The 3x3 sharpening filter on 8-bit BGR rows, with the bytes of cv::filter2D (float
// kernel, BORDER_DEFAULT) at a fraction of its cost. filter2D's 8-bit path sums the nine
// taps row by row with fused multiply-adds from zero and rounds half to even, the same in
// its vector and scalar loops; this does exactly that, converting each source row to float
// once instead of nine times.
namespace Sharpening {

// Whether the fast path is in use on this machine: it needs AVX2 with FMA, and a check
// against filter2D at first use must find the same bytes. Otherwise filter2D is called.
bool vectorised();

// Rows [first, last) of `rows`, filtered into `dst` (last - first rows). `rows` is a header
// of exactly the rows at hand: the row above and below come from it, and at its ends rows
// are reflected as at a frame's edges. `scratch` keeps float rows between calls.
void filterRows(const cv::Mat &rows, int first, int last, const cv::Mat &kernel, cv::Mat &dst,
                std::vector<float> &scratch);

} // namespace Sharpening
