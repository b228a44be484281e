// Alternating rounds, the one way every benchmark here takes and reports a
// figure. A shared machine's load comes and goes: a figure taken for ours and
// then for the peer would see different loads. Each round times ours and the
// peer one after the other, the order swapped every round, and the figure is
// each side's median with the median of the rounds' own ratios, the lowest
// and the highest. A figure without a peer is the median of its rounds with
// their lowest and highest.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using rounds_clock = std::chrono::steady_clock;

// Runs its job reps times; returns the seconds of the timed part.
using rounds_side = std::function<double(int reps)>;

// Per item, in the unit the caller scaled the seconds to.
struct rounds_figure {
    double ours = 0;
    double peer = 0; // 0 without a peer
    double ratio = 0, lo = 0,
           hi = 0; // the rounds' ratios; without a peer, ours's lowest and highest
    int rounds = 0;
};

double rounds_seconds_since(rounds_clock::time_point t);
double rounds_median(std::vector<double> v);

// The median of values, their lowest and highest: a figure without a peer.
rounds_figure rounds_of(const std::vector<double> &values);

// Paired rounds' figures (ours[i] and peer[i] taken in round i): each
// side's median and the median of the rounds' ratios, lowest and highest.
rounds_figure rounds_paired(const std::vector<double> &ours, const std::vector<double> &peer);

// Repetitions that make one round of f last about target seconds, counted
// after one untimed run: a first run grows the buffers and faults their pages
// in, and timed alone it would make every round a single cold run.
int rounds_calibrate(const rounds_side &f, double target);

// n rounds of ours (reps_ours runs a round) and the peer (reps_peer),
// alternating, the order swapped every round; a side's figure of a round is
// its seconds / reps * scale. Nothing untimed first: the caller warms up.
rounds_figure rounds_alternate(const rounds_side &ours, int reps_ours, const rounds_side &peer,
                               int reps_peer, int n, double scale);

// Each side calibrated to about target seconds a round, then alternated.
rounds_figure rounds_compare(const rounds_side &ours, const rounds_side &peer, int n, double target,
                             double scale);

// One side alone, calibrated the same way: n rounds, their median and spread.
rounds_figure rounds_alone(const rounds_side &ours, int n, double target, double scale);

// The one report line: "NAME OURS PEER RATIO LO HI ROUNDS", a peer of 0
// when there is none (bench/page.py reads these lines; one starting with
// "#" says something about the run, "# KEY: VALUE"). Flushed at once, so that a benchmark that dies
// later keeps what it had measured.
void rounds_print(FILE *out, const std::string &name, const rounds_figure &f);
