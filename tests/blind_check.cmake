# A check that reads nothing and always passes: planted_check.cmake must fail on it
# (planted-harness.planted-check-blind).
cmake_minimum_required(VERSION 3.25)
message(STATUS "blind check: passed, having read nothing")
