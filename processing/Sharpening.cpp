/*
 * Applies a 3×3 float kernel to a range of rows of an 8-bit image, giving CV_8U rows with
 * reflected borders. filterRows takes an AVX2/FMA path only when the build and the CPU allow it, a
 * start-up self-check against cv::filter2D has passed, and the kernel and image types fit;
 * otherwise it calls filter2D. The fast path turns source rows into padded float rows kept in
 * three slots of the caller's scratch, reusing the rows that neighbouring output rows share. It
 * then sums the nine taps in filter2D's order and rounds the same way, and the self-check demands
 * identical bytes.
 */
#include "Sharpening.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#if defined(__GNUC__) && defined(__x86_64__)
#define ORVIK_SHARPENING_FMA 1
#include <immintrin.h>
#endif

namespace Sharpening {

namespace {

void viaFilter2D(const cv::Mat &rows, int first, int last, const cv::Mat &kernel, cv::Mat &dst)
{
    // Without BORDER_ISOLATED, filter2D reads the rows just outside the range from the whole
    // matrix, so a range's edges match a whole-image filter, as in filterFast.
    cv::filter2D(rows.rowRange(first, last), dst, CV_8U, kernel, cv::Point(-1, -1), 0,
                 cv::BORDER_DEFAULT);
}

#ifdef ORVIK_SHARPENING_FMA

// A row's n bytes as floats behind the pixel reflected at its left end and before the one
// reflected at its right end, as BORDER_DEFAULT takes them.
__attribute__((target("avx2,fma"))) void toFloat(const uchar *src, int cols, float *padded)
{
    const int n = cols * 3;
    // With more than one pixel, the left edge reflects pixel 1 and the right edge pixel cols - 2;
    // for cols = 4 (n = 12) these are bytes 3 to 5 and 6 to 8. A single pixel reflects itself on
    // both sides.
    const int left = cols > 1 ? 3 : 0;
    const int right = cols > 1 ? n - 6 : 0;
    for (int c = 0; c < 3; ++c) {
        padded[c] = src[left + c];
        // The layout is 3 pad floats, the n row floats, then 3 more, which is the n + 6 stride
        // filterFast allots.
        padded[3 + n + c] = src[right + c];
    }
    float *out = padded + 3;
    int i = 0;
    // Eight bytes are widened to eight ints and converted to eight floats per step.
    for (; i + 8 <= n; i += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + i));
        _mm256_storeu_ps(out + i, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
    }
    for (; i < n; ++i)
        out[i] = src[i];
}

// The taps in filter2D's order, row by row, each a fused multiply-add; the sum starts at
// its delta, zero.
__attribute__((target("avx2,fma"))) inline __m256 sum8(const float *up, const float *mid,
                                                       const float *down, const __m256 *k)
{
    __m256 s = _mm256_fmadd_ps(_mm256_loadu_ps(up), k[0], _mm256_setzero_ps());
    // Offsets 0, 3 and 6 are the same channel of the previous, current and next pixel in the
    // padded row.
    s = _mm256_fmadd_ps(_mm256_loadu_ps(up + 3), k[1], s);
    s = _mm256_fmadd_ps(_mm256_loadu_ps(up + 6), k[2], s);
    s = _mm256_fmadd_ps(_mm256_loadu_ps(mid), k[3], s);
    s = _mm256_fmadd_ps(_mm256_loadu_ps(mid + 3), k[4], s);
    s = _mm256_fmadd_ps(_mm256_loadu_ps(mid + 6), k[5], s);
    s = _mm256_fmadd_ps(_mm256_loadu_ps(down), k[6], s);
    s = _mm256_fmadd_ps(_mm256_loadu_ps(down + 3), k[7], s);
    return _mm256_fmadd_ps(_mm256_loadu_ps(down + 6), k[8], s);
}

// Rounded half to even and saturated to bytes, as filter2D's v_round and packs do.
__attribute__((target("avx2,fma"))) inline __m128i bytes16(__m256 a, __m256 b)
{
    // The conversion rounds under the default nearest-even mode. packs saturates to 16 bits but
    // works within each 128-bit half, so the permute puts the words back in order before packus
    // saturates to 0 to 255.
    const __m256i words = _mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b));
    const __m256i ordered = _mm256_permute4x64_epi64(words, 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(ordered), _mm256_extracti128_si256(ordered, 1));
}

__attribute__((target("avx2,fma"))) void filterRow(const float *up, const float *mid,
                                                   const float *down, const float *kernel, int n,
                                                   uchar *dst)
{
    __m256 k[9];
    for (int t = 0; t < 9; ++t)
        k[t] = _mm256_set1_ps(kernel[t]);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        // Four independent sums keep the multiply-add unit busy.
        const __m256 a = sum8(up + i, mid + i, down + i, k);
        const __m256 b = sum8(up + i + 8, mid + i + 8, down + i + 8, k);
        const __m256 c = sum8(up + i + 16, mid + i + 16, down + i + 16, k);
        const __m256 d = sum8(up + i + 24, mid + i + 24, down + i + 24, k);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), bytes16(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 16), bytes16(c, d));
    }
    for (; i < n; ++i) {
        // Same tap order and rounding as the vector loop, so tail bytes match it.
        float s = std::fma(up[i], kernel[0], 0.0f);
        s = std::fma(up[i + 3], kernel[1], s);
        s = std::fma(up[i + 6], kernel[2], s);
        s = std::fma(mid[i], kernel[3], s);
        s = std::fma(mid[i + 3], kernel[4], s);
        s = std::fma(mid[i + 6], kernel[5], s);
        s = std::fma(down[i], kernel[6], s);
        s = std::fma(down[i + 3], kernel[7], s);
        s = std::fma(down[i + 6], kernel[8], s);
        dst[i] = cv::saturate_cast<uchar>(static_cast<int>(std::nearbyint(s)));
    }
}

void filterFast(const cv::Mat &rows, int first, int last, const cv::Mat &kernel, cv::Mat &dst,
                std::vector<float> &scratch)
{
    const int cols = rows.cols;
    const int n = cols * 3;
    const size_t stride = static_cast<size_t>(n) + 6;
    scratch.resize(3 * stride);
    float *slots[3] = {scratch.data(), scratch.data() + stride, scratch.data() + 2 * stride};
    // held[s] is the source row in slot s, or -1 when the slot is still empty.
    int held[3] = {-1, -1, -1};
    const float *k = kernel.ptr<float>();
    const int count = rows.rows;

    for (int r = first; r < last; ++r) {
        // Reflection without repeating the edge row: row 0's row above is row 1, the last row's
        // row below is count - 2, and a one-row image uses row 0 for both.
        const int above = r > 0 ? r - 1 : (count > 1 ? 1 : 0);
        const int below = r + 1 < count ? r + 1 : (count > 1 ? count - 2 : 0);
        const int wanted[3] = {above, r, below};
        const float *rowsAt[3];
        for (int w = 0; w < 3; ++w) {
            int slot = -1;
            for (int s = 0; s < 3 && slot < 0; ++s)
                if (held[s] == wanted[w])
                    slot = s;
            if (slot < 0) {
                // A slot holding none of this output row's source rows.
                for (int s = 0; s < 3 && slot < 0; ++s)
                    if (held[s] != above && held[s] != r && held[s] != below)
                        slot = s;
                toFloat(rows.ptr<uchar>(wanted[w]), cols, slots[slot]);
                held[slot] = wanted[w];
            }
            rowsAt[w] = slots[slot];
        }
        // filterFast writes into dst's existing rows, so dst must already hold last - first rows
        // of three-channel bytes.
        filterRow(rowsAt[0], rowsAt[1], rowsAt[2], k, n, dst.ptr<uchar>(r - first));
    }
}

bool cpuHasFma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// The rows of a probe frame through both, at a few strengths.
bool agreesWithFilter2D()
{
    // A fixed seed gives the same probe every run.
    cv::RNG rng(0xf17e);
    // 45 pixels make 135 floats per row: four 32-wide steps plus a scalar tail of 7, so both loops
    // are checked.
    cv::Mat probe(9, 45, CV_8UC3);
    rng.fill(probe, cv::RNG::UNIFORM, 0, 256);
    std::vector<float> scratch;
    for (float s : {0.02f, 0.74f, 2.0f}) {
        // Centre 1 + 8s/9 and eight neighbours of -s/9 sum to 1, so flat areas keep their value at
        // every strength.
        cv::Mat kernel(3, 3, CV_32F, cv::Scalar(-s / 9.0f));
        kernel.at<float>(1, 1) = 1.0f + 8.0f * s / 9.0f;
        cv::Mat expected;
        cv::filter2D(probe, expected, CV_8U, kernel, cv::Point(-1, -1), 0, cv::BORDER_DEFAULT);
        cv::Mat fast(probe.size(), CV_8UC3);
        filterFast(probe, 0, probe.rows, kernel, fast, scratch);
        // A single differing byte turns the fast path off for the whole run.
        if (cv::norm(fast, expected, cv::NORM_INF) != 0)
            return false;
    }
    return true;
}

// Evaluated once during static initialisation; a failed check leaves every call on filter2D.
const bool kFast = cpuHasFma() && agreesWithFilter2D();

#endif

} // namespace

bool vectorised()
{
#ifdef ORVIK_SHARPENING_FMA
    return kFast;
#else
    return false;
#endif
}

void filterRows(const cv::Mat &rows, int first, int last, const cv::Mat &kernel, cv::Mat &dst,
                std::vector<float> &scratch)
{
#ifdef ORVIK_SHARPENING_FMA
    // filterFast reads nine contiguous floats as the kernel and steps in 3-byte pixels, hence
    // these conditions.
    if (kFast && kernel.type() == CV_32F && kernel.rows == 3 && kernel.cols == 3 &&
        kernel.isContinuous() && rows.type() == CV_8UC3) {
        filterFast(rows, first, last, kernel, dst, scratch);
        return;
    }
#endif
    viaFilter2D(rows, first, last, kernel, dst);
}

} // namespace Sharpening
