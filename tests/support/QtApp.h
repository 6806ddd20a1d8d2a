#pragma once
// A QApplication for in-process window tests, and waiting on the event loop.
#include <QApplication>
#include <chrono>
#include <functional>

namespace tarnholm::test {

// Made once per test program; lives until the program ends.
QApplication& qtApp();

// Runs the event loop until cond() holds or the time is up; returns cond().
bool waitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the event loop for a while (to show that something does NOT happen).
void pumpFor(std::chrono::milliseconds time);

// Visible top-level windows with that title.
QList<QWidget*> windowsTitled(const QString& title);

}  // namespace tarnholm::test
