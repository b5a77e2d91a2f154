// Analysis routines: least-squares line, array copy and shift.

#include "platform/runtime.h"

#include <cstring>

namespace {
constexpr int SAMPLES_ERR = -20006; // fewer points than the operation needs
}

// Fits y = m·x + b from the closed-form least-squares sums; for x {0,1,2} and y {1,3,5}, d = 9 −
// 15 = −6, m = 2 and b = 1. Each output pointer may be null and is then skipped.
int LinFit(const double *x, const double *y, int n, double *fitted, double *slope,
           double *intercept, double *meanSquaredError) {
    if (n < 2)
        return SAMPLES_ERR;
    if (!x || !y)
        return -1;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = sx * sx - n * sxx;
    const double m = (sx * sy - n * sxy) / d;
    const double b = (sx * sxy - sxx * sy) / d;
    double sq = 0;
    for (int i = 0; i < n; ++i) {
        const double f = m * x[i] + b;
        if (fitted)
            fitted[i] = f;
        sq += (f - y[i]) * (f - y[i]);
    }
    if (slope)
        *slope = m;
    if (intercept)
        *intercept = b;
    if (meanSquaredError)
        *meanSquaredError = sq / n;
    return 0;
}

int Copy1D(const double *in, int n, double *out) {
    if (n < 0 || (n > 0 && (!in || !out)))
        return -1;
    // memmove rather than memcpy, so overlapping arrays still copy correctly; when in and out are
    // the same array nothing is moved.
    if (n > 0 && in != out)
        std::memmove(out, in, sizeof(double) * size_t(n));
    return 0;
}

int Shift(const double *in, int n, int shiftBy, double *out) {
    if (n < 0 || (n > 0 && (!in || !out)))
        return -1;
    if (shiftBy >= 0) {
        // Ascending, so that in and out may be the same array.
        for (int i = 0; i < n; ++i)
            out[i] = (shiftBy < n - i) ? in[i + shiftBy] : 0.0;
    } else {
        // Negated in long long, since negating the lowest int would overflow int.
        const long long by = -static_cast<long long>(shiftBy);
        // Descending so that in and out may be the same array; with shiftBy −2 and n 5, out
        // becomes 0, 0, in[0], in[1], in[2].
        for (int i = n - 1; i >= 0; --i)
            out[i] = i >= by ? in[i - by] : 0.0;
    }
    return 0;
}
