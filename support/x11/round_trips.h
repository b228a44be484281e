// Another client on the display, as the window manager, a terminal or a
// panel is one: on a connection of its own it makes a round trip to the X
// server (GetInputFocus and its reply, as XSync makes it) about every
// millisecond and records the longest, which is the longest any program on
// the display had to wait while this one ran. Through xcb, so that it can
// run on a thread beside the caller's own Xlib connection.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

struct round_trip_figures {
    bool connected = false; // false: no display to measure, the rest is empty
    long count = 0;         // round trips that came back
    double longest_ms = 0;  // the longest, one still waiting counted as far as it has waited
    double at_ms = 0;       // when it began, from the start of the measuring
    bool waiting = false;   // the longest is one that has not come back yet
    // Each round trip longer than the threshold given: when it began and how
    // long it took (or has waited, for the last).
    std::vector<std::pair<double, double>> long_ones;
};

struct round_trips {
    // Starts measuring on display (DISPLAY where null) at once.
    explicit round_trips(const char *display = nullptr, double threshold_ms = 1e9);
    round_trips(const round_trips &) = delete;
    round_trips &operator=(const round_trips &) = delete;
    // Stops and waits for the thread: its round trip under way must be able
    // to come back (the program holding the server ended, or the server gone).
    ~round_trips();

    round_trip_figures figures(); // so far

  private:
    void run(const char *display);
    using clock = std::chrono::steady_clock;
    std::mutex lock;
    round_trip_figures so_far;
    clock::time_point start = clock::now(), sent;
    bool in_flight = false, stopping = false;
    double threshold;
    std::thread thread;
};
