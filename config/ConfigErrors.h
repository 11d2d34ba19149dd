#pragma once

#include <stdexcept>

// A configuration file that does not have the expected form.
class MalformedConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
