// Runs body(id) for id 0 .. n - 1 on n threads that start it at one moment
// (each waits until every one is up), and returns when all of them finished.
#pragma once

#include <windows.h>
#include <atomic>
#include <thread>
#include <vector>

template <typename Body> void threads_together(int n, Body body)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    for (int id = 0; id < n; id++)
        ts.emplace_back([&, id] {
            ready++;
            while (ready.load() < n) YieldProcessor();
            body(id);
        });
    for (std::thread& t : ts) t.join();
}
