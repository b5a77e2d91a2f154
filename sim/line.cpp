// Synthetic video: an illumination profile with fall-off toward the ends, a little fixed
// pattern, a shadow with soft (diffraction-blurred) edges and some temporal noise. All noise
// comes from a hash of the seed, the exposure and the position, so a run can be repeated.

#include <algorithm>
#include <cmath>

#include "sim/line.h"

namespace sim {

namespace {

constexpr double PI = 3.14159265358979323846;

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform in [0, 1).
double unit(uint64_t h) {
    return double(h >> 11) * (1.0 / 9007199254740992.0);
}

// Roughly normal, unit spread: the sum of three uniforms.
double gaussish(uint64_t h) {
    double s = unit(mix(h)) + unit(mix(h ^ 0x1234567ull)) + unit(mix(h ^ 0x7654321ull));
    return (s - 1.5) * 2.0;
}

double logistic(double x) {
    return 1.0 / (1.0 + std::exp(-x));
}

} // namespace

Placement driftingObject(int v, double t) {
    const double mid = (v + 1) / 2.0;
    double centre =
        mid + 0.30 * v * std::sin(2 * PI * t / 6.0) + 0.10 * v * std::sin(2 * PI * t / 37.0 + 1.0);
    double width = 0.22 * v * (1.0 + 0.06 * std::sin(2 * PI * t / 23.0));
    return {centre, width};
}

Placement restingObject(int v) {
    return {(v + 1) / 2.0, 0.22 * v};
}

void Line::expose(const Profile &p, const Words &params, Placement object, bool brightObject,
                  uint64_t seed, uint64_t exposure) {
    positions_ = p.ccdvirtpixel;
    step_ = videoStep(positions_);
    const double full = videoFullScale(p);
    const int last = std::max(positions_, (VIDEO_SAMPLES - 1) * step_);
    levels_.assign(size_t(last) + 1, 0);

    // Laser power sets the lit level; the gain switch of the older CCD types lifts it and can
    // drive the line into saturation, which flattens the top as on a real line.
    double lit = 0.97 * (1.0 - std::exp(-params[0] / 300.0));
    if (params[10] == 1 && p.ccdtype <= 3)
        lit *= 1.25;
    const double peak = full * lit;
    const double dark = 0.03 * full;
    const double blur = std::max(1.0, 0.6 * step_);
    const double left = object.centre - object.width / 2;
    const double right = object.centre + object.width / 2;
    const double halfSpan = std::max(1.0, (positions_ - 1) / 2.0);
    const double mid = (positions_ + 1) / 2.0;
    const double noise = 0.005 * full;
    const uint64_t frameKey = mix(seed ^ mix(exposure + 0x51ED));

    for (int pos = 1; pos <= last; ++pos) {
        const double x = pos;
        double value;
        if (pos > positions_) {
            value = dark;
        } else {
            const double u = (x - mid) / halfSpan;
            const double pattern = 1.0 + 0.01 * (2 * unit(mix(seed ^ uint64_t(pos) << 20)) - 1);
            const double background = peak * (1.0 - 0.12 * u * u) * pattern;
            const double inside = logistic((x - left) / blur) * logistic((right - x) / blur);
            const double shade = brightObject ? inside : 1.0 - inside;
            value = dark + (background - dark) * shade;
        }
        value += noise * gaussish(frameKey ^ uint64_t(pos) * 0x9E3779B1ull);
        levels_[size_t(pos)] = uint16_t(std::lround(std::clamp(value, 0.0, full)));
    }
    levels_[0] = levels_[1]; // the first video sample reads the first position
}

uint16_t Line::level(int position) const {
    if (levels_.empty())
        return 0;
    position = std::clamp(position, 0, int(levels_.size()) - 1);
    return levels_[size_t(position)];
}

std::array<uint16_t, VIDEO_SAMPLES> Line::video() const {
    std::array<uint16_t, VIDEO_SAMPLES> samples{};
    for (int i = 0; i < VIDEO_SAMPLES; ++i)
        samples[size_t(i)] = level(i * step_);
    return samples;
}

Evaluation evaluateLine(const Line &line, const Words &params, int mode) {
    Evaluation ev;
    const int v = line.positions();
    ev.mvstart = line.level(1);
    ev.mvend = line.level(v);
    const uint16_t thd = params[2];
    // Polarity 1: a dark object on a lit background, so an object starts where the level falls.
    const bool litBackground = params[4] != 0;
    const int first = std::max<int>(1, params[6]);
    const int last = std::min<int>(v, params[7]);

    int count = 0, firstEdge = 0, lastEdge = 0, entering = 0, leaving = 0, gap = 0;
    if (first <= last) {
        bool above = line.level(first) > thd;
        gap += above == litBackground;
        for (int pos = first + 1; pos <= last; ++pos) {
            const bool now = line.level(pos) > thd;
            gap += now == litBackground;
            if (now == above)
                continue;
            ++count;
            if (firstEdge == 0)
                firstEdge = pos;
            lastEdge = pos;
            const bool intoObject = above == litBackground;
            if (intoObject && entering == 0)
                entering = pos;
            if (!intoObject && entering != 0)
                leaving = pos;
            above = now;
        }
    }
    ev.edcnt = uint16_t(std::min(count, 65535));
    if (count == 1) {
        ev.ledge = ev.redge = uint16_t(firstEdge);
    } else if (count >= 2) {
        ev.ledge = uint16_t(entering ? entering : firstEdge);
        ev.redge = uint16_t(leaving ? leaving : lastEdge);
    }

    switch (mode) {
    case 0:
        ev.mvalue = ev.ledge;
        ev.valid = count >= 1;
        break;
    case 1:
        ev.mvalue = ev.redge;
        ev.valid = count >= 1;
        break;
    case 2:
        ev.mvalue = count >= 2 ? ev.redge - ev.ledge : 0;
        ev.valid = count >= 2;
        break;
    case 4:
        ev.mvalue = gap;
        ev.valid = true;
        break;
    default:
        ev.mvalue = (ev.ledge + ev.redge) / 2.0;
        ev.valid = count >= 1;
        break;
    }
    return ev;
}

} // namespace sim
