#pragma once
// zulpool check-exam: the driver's start-up check of an exam definition against a pool.
#include <string>

#include "ContentPool.h"

// Checks that the pool holds the pages the exam's flow needs and that every medley the definition
// names builds, as the driver checks them at start-up, and prints the driver's message. poolName
// names the pool in messages. Returns the exit code: 0 when the exam can run, 1 otherwise.
int CheckExam(const std::string& definitionPath, zul::PoolReader& pool, const std::string& poolName);
