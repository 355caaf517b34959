#include "engine/ShapingGains.h"

#include "engine/OnePole.h"

#include <algorithm>
#include <cmath>

namespace thrack
{
ThrackShape::ThrackShape (float t, float levelFallSustain, float levelFall) noexcept
{
    const float absT = std::fabs (t);
    shaping = absT > 0.0001f;
    attackSide = t > 0.0f;
    tenT = 10.0f * t;
    twelveAbsT = 12.0f * absT;
    sevenTSquared = 7.0f * (t * t);
    negAbsT = -absT;
    levelFallNow = t < 0.0f ? levelFallSustain : levelFall;
}

void ShapingGains::prepare (double fs)
{
    shapeRise = onePole (0.001f, fs);
    shapeFall = onePole (0.012f, fs);
    shapeFallHit = onePole (0.0008f, fs);
    lowRise = onePole (0.005f, fs);
    lowFall = onePole (0.04f, fs);
    lowFallHit = onePole (0.0008f, fs);
    levelFallSustain = onePole (0.0002f, fs);
    levelFall = onePole (0.04f, fs);
    levelRise = onePole (0.004f, fs);
    levelLowStep = 1.0f - onePole (0.008f, fs);
    restSettled = { NAN, NAN, NAN, NAN };
    restSettledFall = NAN;
}

bool ShapingGains::settledAtRest (const Running& g, const ThrackShape& shape) const noexcept
{
    const float levelHigh = 1.0f + (g.levelHigh - 1.0f) * (g.levelHigh <= 1.0f ? levelRise : shape.levelFallNow);
    const float levelLow = g.levelLow + (levelHigh - g.levelLow) * levelLowStep;
    const float shapeHigh = 1.0f + (g.shapeHigh - 1.0f) * (1.0f > g.shapeHigh ? shapeRise : shapeFall);
    const float shapeLow = 1.0f + (g.shapeLow - 1.0f) * (1.0f > g.shapeLow ? lowRise : lowFall);
    return levelHigh == g.levelHigh && levelLow == g.levelLow && shapeHigh == g.shapeHigh && shapeLow == g.shapeLow;
}
} // namespace thrack
