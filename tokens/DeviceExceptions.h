#pragma once

#include <exception>

// A token reported an empty serial number during a refresh.
class InvalidDeviceIdentifier : public std::exception {};

// No device with that serial, or the device is not an SCToken.
class DeviceNotFoundException : public std::exception {};

// The device is held by another operation.
class DeviceInUseException : public std::exception {};
