#pragma once
// The optics: a laser curtain across the CCD line with one object in it, read out as one video
// level per position count, and the evaluation of that line into edges and a measured value.

#include <array>
#include <cstdint>
#include <vector>

#include "sim/sensor_sim.h"

namespace sim {

// Where the object's shadow lies, in position counts.
struct Placement {
    double centre;
    double width;
};

// The object drifting across the line: a sweep takes about three seconds, a slower wander
// sometimes pushes one edge off the line, and the diameter breathes by a few percent.
Placement driftingObject(int ccdvirtpixel, double seconds);
Placement restingObject(int ccdvirtpixel);

class Line {
public:
    // One exposure under the parameters in `params` (power, gain switch). `exposure` numbers the
    // exposures so that each one gets its own noise.
    void expose(const Profile &p, const Words &params, Placement object, bool brightObject,
                uint64_t seed, uint64_t exposure);
    int positions() const { return positions_; }
    // Video level at a position; positions past the line are the CCD's dark dummy pixels.
    uint16_t level(int position) const;
    // The 256 samples the sensor sends: sample i is the level at position i x videoStep.
    std::array<uint16_t, VIDEO_SAMPLES> video() const;

private:
    int positions_ = 0;
    int step_ = 4;
    std::vector<uint16_t> levels_; // index = position, 0 .. max(positions, 255 x step)
};

struct Evaluation {
    uint16_t edcnt = 0;
    uint16_t ledge = 0;
    uint16_t redge = 0;
    uint16_t mvstart = 0;
    uint16_t mvend = 0;
    double mvalue = 0;
    bool valid = false; // enough edges for the mode (teach and max/min take only valid values)
};

// Edges are the positions inside the window eBeg..eEnd where the level crosses vThd (the first
// position on the other side). Modes: 0 left edge, 1 right edge, 2 width, 3 centre, 4 gap (the
// background length inside the window); any other value is taken as the centre.
Evaluation evaluateLine(const Line &line, const Words &params, int mode);

} // namespace sim
