/*
 * Each helper extends and returns its own by-value copy, so calls can nest.
 */
#include "common/monitorerror.h"

std::string append_int(std::string text, int number) { return text += std::to_string(number); }

std::string append_str(std::string text, const std::string& more) { return text += more; }
