/*
 * Measures how long an X server keeps a client waiting, by sending one small request after another
 * and timing each reply. A thread owns the xcb connection and does the timing; the constructor,
 * the destructor and figures() run on the caller's side and share the results and the stop flag
 * with it under one mutex. That mutex is not held while a reply is awaited, so figures() can
 * answer even when the server is stuck.
 */
#include "x11/round_trips.h"

#include <cstdlib>
#include <string>
#include <xcb/xcb.h>

namespace {

double ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

round_trips::round_trips(const char *display, double threshold_ms) : threshold(threshold_ms)
{
    // The name is copied: the caller's may not outlive the connecting.
    std::string name = display ? display : "";
    thread = std::thread([this, name] { run(name.empty() ? nullptr : name.c_str()); });
    // The connection is made before the caller goes on, so that what it
    // starts next is measured from its beginning.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard<std::mutex> l(lock);
        if (so_far.connected || stopping)
            break;
    }
}

round_trips::~round_trips()
{
    {
        std::lock_guard<std::mutex> l(lock);
        stopping = true;
    }
    thread.join();
}

void round_trips::run(const char *display)
{
    xcb_connection_t *c = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        std::lock_guard<std::mutex> l(lock);
        // Also releases the constructor, which waits for either flag; connected stays false.
        stopping = true;
        return;
    }
    {
        std::lock_guard<std::mutex> l(lock);
        so_far.connected = true;
        start = clock::now();
    }
    for (;;) {
        const clock::time_point t0 = clock::now();
        {
            std::lock_guard<std::mutex> l(lock);
            if (stopping)
                break;
            // Set together under the lock, so figures() never pairs in_flight with the previous
            // trip's time.
            sent = t0;
            in_flight = true;
        }
        xcb_get_input_focus_reply_t *reply =
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const clock::time_point t1 = clock::now();
        free(reply);
        {
            std::lock_guard<std::mutex> l(lock);
            in_flight = false;
            if (!reply) // the server went away
                break;
            so_far.count++;
            const double took = ms(t1 - t0);
            if (took > so_far.longest_ms) {
                so_far.longest_ms = took;
                so_far.at_ms = ms(t0 - start);
            }
            if (took > threshold)
                so_far.long_ones.emplace_back(ms(t0 - start), took);
        }
        // Paced from the send: a 0.3 ms trip leaves 0.7 ms to sleep, a 5 ms trip none.
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(1));
    }
    xcb_disconnect(c);
}

round_trip_figures round_trips::figures()
{
    std::lock_guard<std::mutex> l(lock);
    round_trip_figures f = so_far;
    if (in_flight) {
        const double waited = ms(clock::now() - sent);
        // Only the copy changes: with a longest of 2 ms and 40 ms waited it reports 40, and so_far
        // takes the trip once its reply arrives.
        if (waited > f.longest_ms) {
            f.longest_ms = waited;
            f.at_ms = ms(sent - start);
            f.waiting = true;
        }
        if (waited > threshold)
            f.long_ones.emplace_back(ms(sent - start), waited);
    }
    return f;
}
