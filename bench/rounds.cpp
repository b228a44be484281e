/*
 * Turns timed runs into figures. A side is first calibrated to a rep count that fills the target
 * time, then run for n rounds with that count fixed, each round's seconds being divided by the
 * reps and scaled. With a peer, the two lists are paired by round before medians are taken;
 * without one, the values are summarised directly. Nothing is kept between calls.
 */
#include "rounds.h"

#include <algorithm>

double rounds_seconds_since(rounds_clock::time_point t)
{
    return std::chrono::duration<double>(rounds_clock::now() - t).count();
}

double rounds_median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // For an even count this is the upper of the two middle values: 3 for 1, 2, 3, 4.
    return v[v.size() / 2];
}

rounds_figure rounds_of(const std::vector<double> &values)
{
    rounds_figure f;
    f.ours = rounds_median(values);
    // Without a peer the ratio field repeats the median, so it lies between lo and hi.
    f.ratio = f.ours;
    if (!values.empty()) {
        f.lo = *std::min_element(values.begin(), values.end());
        f.hi = *std::max_element(values.begin(), values.end());
    }
    f.rounds = (int)values.size();
    return f;
}

rounds_figure rounds_paired(const std::vector<double> &ours, const std::vector<double> &peer)
{
    std::vector<double> r;
    // Ratios are taken round by round, not from the medians: ours 2, 4, 9 and peer 1, 4, 3 give 2,
    // 1, 3, so the ratio is 2, while the medians alone would give 4/3.
    for (size_t i = 0; i < ours.size() && i < peer.size(); i++)
        r.push_back(ours[i] / peer[i]);
    rounds_figure f = rounds_of(r);
    f.ours = rounds_median(ours);
    f.peer = rounds_median(peer);
    return f;
}

int rounds_calibrate(const rounds_side &f, double target)
{
    f(1);
    int reps = 1;
    for (;;) {
        const double t = f(reps);
        // A quarter of the target is long enough to scale up from. At 0.1 ms a run and a 20 ms
        // target, 64 reps take 6.4 ms and the result is 200. The floor on t avoids dividing by
        // zero, and a job slower than the target still gets one rep.
        if (t >= target / 4 || reps >= 1 << 22)
            return std::max(1, (int)(reps * target / std::max(t, 1e-9)));
        reps *= 4;
    }
}

rounds_figure rounds_alternate(const rounds_side &ours, int reps_ours, const rounds_side &peer,
                               int reps_peer, int n, double scale)
{
    std::vector<double> o, p;
    for (int i = 0; i < n; i++) {
        double to, tp;
        if (i % 2 == 0) {
            to = ours(reps_ours);
            tp = peer(reps_peer);
        } else {
            tp = peer(reps_peer);
            to = ours(reps_ours);
        }
        // Dividing by each side's own reps makes the two comparable although their counts may
        // differ.
        o.push_back(to / reps_ours * scale);
        p.push_back(tp / reps_peer * scale);
    }
    return rounds_paired(o, p);
}

rounds_figure rounds_compare(const rounds_side &ours, const rounds_side &peer, int n, double target,
                             double scale)
{
    const int ro = rounds_calibrate(ours, target), rp = rounds_calibrate(peer, target);
    return rounds_alternate(ours, ro, peer, rp, n, scale);
}

rounds_figure rounds_alone(const rounds_side &ours, int n, double target, double scale)
{
    const int reps = rounds_calibrate(ours, target);
    std::vector<double> v;
    for (int i = 0; i < n; i++)
        v.push_back(ours(reps) / reps * scale);
    return rounds_of(v);
}

void rounds_print(FILE *out, const std::string &name, const rounds_figure &f)
{
    fprintf(out, "%s %.6g %.6g %.6g %.6g %.6g %d\n", name.c_str(), f.ours, f.peer, f.ratio, f.lo,
            f.hi, f.rounds);
    fflush(out);
}
