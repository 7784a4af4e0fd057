/*
 * Reduces a texture of kTexels RGB texels to 8-bit palette indices and measures the error this
 * causes. The distinct colours of the texels not cut out are counted first; if they fit, they
 * become the palette themselves, otherwise Wu's method splits the colour cube into boxes and takes
 * each box's mean. Lloyd rounds then alternate between assigning colours to their nearest entry
 * and moving entries to the mean of what they took. Work is done per distinct colour, not per
 * texel, so the sorted colour list, its counts and its assignments must stay parallel.
 */
#include "quantise.h"

#include <algorithm>
#include <cstring>

namespace import3d {

namespace {

// ---- Wu's quantiser ----

constexpr int kSide = 33;  // 32 levels per channel plus the zero border of the moment sums

struct Moments {
    std::vector<int64_t> weight, red, green, blue;
    std::vector<double> square;
    // Members initialise in declaration order, so weight must stay declared first: the others take
    // their size from it.
    Moments()
        : weight(kSide * kSide * kSide), red(weight.size()), green(weight.size()), blue(weight.size()),
          square(weight.size())
    {
    }
};

// Blue varies fastest: a step of one in green moves 33 cells, one in red 1089.
inline int at(int r, int g, int b) { return (r * kSide + g) * kSide + b; }

struct Box {
    // A box with r0 = 0 and r1 = 32 covers red cells 1 to 32, so two boxes can share a bound
    // without sharing a cell.
    int r0, r1, g0, g1, b0, b1;  // exclusive lower, inclusive upper bounds
};

template <typename T>
T volume(const Box& c, const std::vector<T>& m)
{
    // Inclusion and exclusion over the eight corners, which works only once the moments are
    // cumulative. A lower bound of 0 reads the zero border, so boxes at the edge need no special
    // case.
    return m[at(c.r1, c.g1, c.b1)] - m[at(c.r1, c.g1, c.b0)] - m[at(c.r1, c.g0, c.b1)] + m[at(c.r1, c.g0, c.b0)] -
           m[at(c.r0, c.g1, c.b1)] + m[at(c.r0, c.g1, c.b0)] + m[at(c.r0, c.g0, c.b1)] - m[at(c.r0, c.g0, c.b0)];
}

// Sum of the box's moment over the part below the cut plane `position` on `axis`, minus the base.
template <typename T>
T bottom(const Box& c, int axis, const std::vector<T>& m)
{
    // These are the four terms of volume() that use the lower bound on the axis. They do not
    // depend on the cut, so maximise() computes them once per axis.
    switch (axis) {
    case 0:
        return -m[at(c.r0, c.g1, c.b1)] + m[at(c.r0, c.g1, c.b0)] + m[at(c.r0, c.g0, c.b1)] - m[at(c.r0, c.g0, c.b0)];
    case 1:
        return -m[at(c.r1, c.g0, c.b1)] + m[at(c.r1, c.g0, c.b0)] + m[at(c.r0, c.g0, c.b1)] - m[at(c.r0, c.g0, c.b0)];
    default:
        return -m[at(c.r1, c.g1, c.b0)] + m[at(c.r1, c.g0, c.b0)] + m[at(c.r0, c.g1, c.b0)] - m[at(c.r0, c.g0, c.b0)];
    }
}

template <typename T>
T top(const Box& c, int axis, int position, const std::vector<T>& m)
{
    // The other four terms of volume(), with position in place of the upper bound: bottom() +
    // top() is the moment of the part from the lower bound up to and including position.
    switch (axis) {
    case 0:
        return m[at(position, c.g1, c.b1)] - m[at(position, c.g1, c.b0)] - m[at(position, c.g0, c.b1)] +
               m[at(position, c.g0, c.b0)];
    case 1:
        return m[at(c.r1, position, c.b1)] - m[at(c.r1, position, c.b0)] - m[at(c.r0, position, c.b1)] +
               m[at(c.r0, position, c.b0)];
    default:
        return m[at(c.r1, c.g1, position)] - m[at(c.r1, c.g0, position)] - m[at(c.r0, c.g1, position)] +
               m[at(c.r0, c.g0, position)];
    }
}

double variance(const Box& c, const Moments& m)
{
    const double r = static_cast<double>(volume(c, m.red));
    const double g = static_cast<double>(volume(c, m.green));
    const double b = static_cast<double>(volume(c, m.blue));
    const double w = static_cast<double>(volume(c, m.weight));
    // The weighted sum of squared distances from the mean, not divided by the weight, so populous
    // boxes count for more. Reds 10 and 14 alone give 296 - 24 * 24 / 2 = 8. An empty box gives 0.
    return w > 0 ? volume(c, m.square) - (r * r + g * g + b * b) / w : 0.0;
}

// The best cut of box c along axis: the one maximising the between-part
// variance term; -1 when no cut leaves both parts non-empty.
double maximise(const Box& c, int axis, int first, int last, int* cut, const Moments& m, int64_t wholeR,
                int64_t wholeG, int64_t wholeB, int64_t wholeW)
{
    const int64_t baseR = bottom(c, axis, m.red), baseG = bottom(c, axis, m.green), baseB = bottom(c, axis, m.blue),
                  baseW = bottom(c, axis, m.weight);
    // Zero is a low enough start: two non-empty parts hold different cells, so at least one has a
    // colour above black and t is positive.
    double best = 0.0;
    *cut = -1;
    // Cell i goes to the lower part, so stopping before last leaves the upper part at least one
    // cell wide. A box one cell wide has no candidates.
    for (int i = first; i < last; ++i) {
        int64_t r = baseR + top(c, axis, i, m.red), g = baseG + top(c, axis, i, m.green),
                b = baseB + top(c, axis, i, m.blue), w = baseW + top(c, axis, i, m.weight);
        if (w == 0)
            continue;
        // The box's sum of squares is the same for every cut, so the largest t leaves the least
        // variance in the two parts. For reds 10, 20 and 90, cutting after 20 gives 900 / 2 + 8100
        // = 8550, after 10 only 100 + 12100 / 2 = 6150.
        double t = (static_cast<double>(r) * r + static_cast<double>(g) * g + static_cast<double>(b) * b) / w;
        r = wholeR - r, g = wholeG - g, b = wholeB - b, w = wholeW - w;
        if (w == 0)
            continue;
        t += (static_cast<double>(r) * r + static_cast<double>(g) * g + static_cast<double>(b) * b) / w;
        if (t > best) {
            best = t;
            *cut = i;
        }
    }
    return *cut < 0 ? -1.0 : best;
}

// On success a keeps the lower part and b receives the upper; on failure neither box changes.
bool split(Box& a, Box& b, const Moments& m)
{
    const int64_t wholeR = volume(a, m.red), wholeG = volume(a, m.green), wholeB = volume(a, m.blue),
                  wholeW = volume(a, m.weight);
    int cut[3];
    const double best[3] = {
        maximise(a, 0, a.r0 + 1, a.r1, &cut[0], m, wholeR, wholeG, wholeB, wholeW),
        maximise(a, 1, a.g0 + 1, a.g1, &cut[1], m, wholeR, wholeG, wholeB, wholeW),
        maximise(a, 2, a.b0 + 1, a.b1, &cut[2], m, wholeR, wholeG, wholeB, wholeW),
    };
    // The strict comparisons settle ties in favour of red, then green, which keeps the result
    // repeatable.
    int axis = 0;
    if (best[1] > best[axis])
        axis = 1;
    if (best[2] > best[axis])
        axis = 2;
    // No axis has a cut when the box has fewer than two occupied cells.
    if (best[axis] < 0)
        return false;
    b = a;
    if (axis == 0)
        a.r1 = b.r0 = cut[0];
    else if (axis == 1)
        a.g1 = b.g0 = cut[1];
    else
        a.b1 = b.b0 = cut[2];
    return true;
}

// Expects distinct colours packed as 0xRRGGBB, counts parallel to them, and most of at least 1.
// The palette can come out shorter than most, because colours sharing a cell cannot be separated.
std::vector<std::array<int, 3>> wuPalette(const std::vector<uint32_t>& colours, const std::vector<uint32_t>& counts,
                                          int most)
{
    Moments m;
    for (size_t i = 0; i < colours.size(); ++i) {
        const int r = colours[i] >> 16, g = (colours[i] >> 8) & 255, b = colours[i] & 255;
        // Adding 1 keeps index 0 free as the zero border: channel value 255 lands in cell 32. The
        // sums below use the full 8-bit values, so only the cuts are coarse, not the means.
        const int k = at((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
        const int64_t n = counts[i];
        m.weight[k] += n;
        m.red[k] += n * r;
        m.green[k] += n * g;
        m.blue[k] += n * b;
        m.square[k] += static_cast<double>(n) * (r * r + g * g + b * b);
    }
    // Cumulative moments: each cell holds the sum over the box from the origin.
    for (int r = 1; r < kSide; ++r)
        for (int g = 1; g < kSide; ++g)
            for (int b = 1; b < kSide; ++b) {
                const int k = at(r, g, b);
                auto accumulate = [&](auto& v) {
                    // Done in place: ascending order guarantees that the seven neighbours are
                    // already cumulative while v[k] still holds its own cell alone.
                    v[k] += v[at(r - 1, g, b)] + v[at(r, g - 1, b)] + v[at(r, g, b - 1)] - v[at(r - 1, g - 1, b)] -
                            v[at(r - 1, g, b - 1)] - v[at(r, g - 1, b - 1)] + v[at(r - 1, g - 1, b - 1)];
                };
                accumulate(m.weight);
                accumulate(m.red);
                accumulate(m.green);
                accumulate(m.blue);
                accumulate(m.square);
            }

    std::vector<Box> boxes(most);
    // The variance of each box decides which is split next; 0 marks one not worth trying again.
    std::vector<double> spread(most, 0.0);
    boxes[0] = {0, kSide - 1, 0, kSide - 1, 0, kSide - 1};
    int count = 1;
    int next = 0;
    while (count < most) {
        if (split(boxes[next], boxes[count], m)) {
            // A single cell has sides adding up to 3 and cannot be cut, so it gets 0 even if its
            // colours differ.
            spread[next] = boxes[next].r1 - boxes[next].r0 + boxes[next].g1 - boxes[next].g0 + boxes[next].b1 -
                                       boxes[next].b0 > 3
                               ? variance(boxes[next], m)
                               : 0.0;
            spread[count] = boxes[count].r1 - boxes[count].r0 + boxes[count].g1 - boxes[count].g0 +
                                        boxes[count].b1 - boxes[count].b0 > 3
                                ? variance(boxes[count], m)
                                : 0.0;
            ++count;
        } else {
            // Without this the same uncuttable box would be chosen again and the loop would not
            // end.
            spread[next] = 0.0;
        }
        next = 0;
        for (int i = 1; i < count; ++i)
            if (spread[i] > spread[next])
                next = i;
        if (spread[next] <= 0.0)
            break;
    }
    std::vector<std::array<int, 3>> palette;
    for (int i = 0; i < count; ++i) {
        const int64_t w = volume(boxes[i], m.weight);
        if (w == 0)
            continue;
        // Adding w / 2 rounds to nearest: a sum of 5 over 2 texels gives 3.
        palette.push_back({static_cast<int>((volume(boxes[i], m.red) + w / 2) / w),
                           static_cast<int>((volume(boxes[i], m.green) + w / 2) / w),
                           static_cast<int>((volume(boxes[i], m.blue) + w / 2) / w)});
    }
    return palette;
}

// ---- nearest palette entry ----

// Palette entries sorted by red; the search walks outward from the entry
// nearest in red and stops once the red distance alone exceeds the best.
class Nearest {
public:
    explicit Nearest(const std::vector<std::array<int, 3>>& palette) : order_(palette.size())
    {
        for (size_t i = 0; i < palette.size(); ++i)
            order_[i] = static_cast<int>(i);
        std::stable_sort(order_.begin(), order_.end(),
                         [&](int a, int b) { return palette[a][0] < palette[b][0]; });
        for (int i : order_)
            sorted_.push_back(palette[i]);
    }

    // Returns an index into the palette as passed in, not the sorted copy. The palette must not be
    // empty.
    int find(int r, int g, int b) const
    {
        const int n = static_cast<int>(sorted_.size());
        int lo = static_cast<int>(std::lower_bound(sorted_.begin(), sorted_.end(), r,
                                                   [](const std::array<int, 3>& e, int v) { return e[0] < v; }) -
                                  sorted_.begin());
        int hi = lo;
        --lo;
        // The starting distance exceeds the largest possible, 3 * 255 * 255 = 195075, so the first
        // entry considered replaces -1 before order_[best] is read.
        int best = -1, bestD = 1 << 30;
        auto consider = [&](int i) {
            const int dr = sorted_[i][0] - r, dg = sorted_[i][1] - g, db = sorted_[i][2] - b;
            const int d = dr * dr + dg * dg + db * db;
            // Equal distances go to the lower palette index, so the answer does not depend on the
            // order of the walk.
            if (d < bestD || (d == bestD && order_[i] < order_[best])) {
                bestD = d;
                best = i;
            }
        };
        while (lo >= 0 || hi < n) {
            bool any = false;
            if (hi < n) {
                const int dr = sorted_[hi][0] - r;
                // An equal red distance is still considered, as that entry may tie and have the
                // lower index.
                if (dr * dr <= bestD) {
                    consider(hi++);
                    any = true;
                } else {
                    // Entries further out are at least as far in red, so this whole side is
                    // finished.
                    hi = n;
                }
            }
            if (lo >= 0) {
                const int dr = sorted_[lo][0] - r;
                if (dr * dr <= bestD) {
                    consider(lo--);
                    any = true;
                } else {
                    lo = -1;
                }
            }
            if (!any)
                break;
        }
        return order_[best];
    }

private:
    std::vector<int> order_;
    std::vector<std::array<int, 3>> sorted_;
};

}  // namespace

// rgb holds three bytes per texel, and cut is either empty or has one entry per texel. refine is
// the number of Lloyd steps and must not be negative, since the loop ends only when round equals
// it.
IndexedImage quantise(const std::vector<uint8_t>& rgb, int refine, bool reserve, const std::vector<uint8_t>& cut)
{
    const size_t most = reserve ? 255 : 256;
    auto isCut = [&](int i) { return !cut.empty() && cut[i] != 0; };
    // Distinct colours of the texels drawn, with their counts, in ascending order.
    std::vector<uint32_t> packed(kTexels);
    std::vector<uint32_t> colours;
    colours.reserve(kTexels);
    for (int i = 0; i < kTexels; ++i) {
        packed[i] = (static_cast<uint32_t>(rgb[3 * i]) << 16) | (rgb[3 * i + 1] << 8) | rgb[3 * i + 2];
        if (!isCut(i))
            colours.push_back(packed[i]);
    }
    std::sort(colours.begin(), colours.end());
    std::vector<uint32_t> counts;
    size_t unique = 0;
    for (size_t i = 0; i < colours.size(); ++i) {
        if (unique > 0 && colours[unique - 1] == colours[i]) {
            ++counts.back();
        } else {
            // Compacts in place: unique never passes i, so no colour is overwritten before it is
            // read.
            colours[unique++] = colours[i];
            counts.push_back(1);
        }
    }
    colours.resize(unique);

    std::vector<std::array<int, 3>> palette;
    if (colours.size() <= most) {
        for (uint32_t c : colours)
            palette.push_back({static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 255), static_cast<int>(c & 255)});
        // Each colour is its own entry at distance 0, so moving entries would change nothing.
        refine = 0;
    } else {
        palette = wuPalette(colours, counts, static_cast<int>(most));
    }

    std::vector<int> assigned(colours.size());
    // Assignment runs once more than the Lloyd step, so assigned always matches the final palette.
    // With every texel cut out the loop is skipped, as find() needs an entry.
    for (int round = 0; !colours.empty(); ++round) {
        const Nearest nearest(palette);
        for (size_t i = 0; i < colours.size(); ++i)
            assigned[i] = nearest.find(colours[i] >> 16, (colours[i] >> 8) & 255, colours[i] & 255);
        if (round == refine)
            break;
        // Lloyd step: every entry moves to the mean of the colours it took.
        std::vector<std::array<int64_t, 4>> sums(palette.size(), {0, 0, 0, 0});
        for (size_t i = 0; i < colours.size(); ++i) {
            auto& s = sums[assigned[i]];
            s[0] += static_cast<int64_t>(counts[i]) * (colours[i] >> 16);
            s[1] += static_cast<int64_t>(counts[i]) * ((colours[i] >> 8) & 255);
            s[2] += static_cast<int64_t>(counts[i]) * (colours[i] & 255);
            s[3] += counts[i];
        }
        // An entry that took no colours stays where it is, which also avoids dividing by zero.
        for (size_t k = 0; k < palette.size(); ++k)
            if (sums[k][3] > 0)
                for (int c = 0; c < 3; ++c)
                    palette[k][c] = static_cast<int>((sums[k][c] + sums[k][3] / 2) / sums[k][3]);
    }

    IndexedImage out;
    out.pixels.resize(kTexels);
    int64_t sum[3] = {0, 0, 0}, drawn = 0;
    for (int i = 0; i < kTexels; ++i) {
        if (isCut(i)) {
            out.pixels[i] = static_cast<uint8_t>(kCutoutIndex);
            continue;
        }
        // The search finds an exact match, because every texel not cut out put its colour in this
        // sorted list.
        const size_t k = std::lower_bound(colours.begin(), colours.end(), packed[i]) - colours.begin();
        out.pixels[i] = static_cast<uint8_t>(assigned[k]);
        for (int c = 0; c < 3; ++c)
            sum[c] += rgb[3 * i + c];
        ++drawn;
    }
    for (size_t k = 0; k < palette.size(); ++k)
        for (int c = 0; c < 3; ++c)
            out.palette[k][c] = static_cast<uint8_t>(palette[k][c]);
    // Unused entries repeat the first colour: the shade table reads all 256.
    for (size_t k = palette.size(); k < 256; ++k)
        out.palette[k] = out.palette[0];
    // Must follow the fill above, which would otherwise overwrite it. The cutout entry gets the
    // mean colour of the drawn texels, or black when there are none.
    if (reserve)
        for (int c = 0; c < 3; ++c)
            out.palette[kCutoutIndex][c] = static_cast<uint8_t>(drawn ? (sum[c] + drawn / 2) / drawn : 0);
    return out;
}

// Mean squared error per channel value: 0 for an exact image, 4 if every channel is off by 2.
// Cut-out texels count too, measured against the palette entry their index selects.
double quantisationError(const std::vector<uint8_t>& rgb, const IndexedImage& image)
{
    double sum = 0;
    for (int i = 0; i < kTexels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = static_cast<double>(rgb[3 * i + c]) - image.palette[image.pixels[i]][c];
            sum += d * d;
        }
    return sum / (3.0 * kTexels);
}

}  // namespace import3d
