#pragma once

#include <string>

/** The PEM file whose certificates the feed tests' requests trust; empty: the system's roots only. */
void setTestCertificateFile (const std::string& pemFile);
