#include "core/json/Value.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace json {

namespace {

const char* const kNumericRequired = "json mValueType==IsNumeric() required";
const char* const kBoolRequired = "json mValueType==BoolVal required";
const char* const kStringRequired = "json mValueType==StringVal required";
const char* const kObjectRequired = "json mValueType==ObjectVal required";
const char* const kArrayRequired = "json mValueType==ArrayVal required";

}  // namespace

std::int32_t TruncateToInt(double value) {
    // The comparisons are false for NaN.
    if (value > -2147483649.0 && value < 2147483648.0) {
        return static_cast<std::int32_t>(value);
    }
    return INT32_MIN;
}

// ---- Object ----

Object::Object() = default;
Object::Object(const Object& other) = default;
Object::Object(Object&& other) noexcept = default;
Object& Object::operator=(const Object& other) = default;
Object& Object::operator=(Object&& other) noexcept = default;
Object::~Object() = default;

Value& Object::operator[](const std::string& key) { return mMembers[key]; }
Value& Object::operator[](std::string&& key) { return mMembers[std::move(key)]; }
Value& Object::operator[](const char* key) { return mMembers[key]; }
const Value& Object::operator[](const std::string& key) const { return mMembers.at(key); }
const Value& Object::operator[](const char* key) const { return mMembers.at(key); }

Object::iterator Object::find(const std::string& key) { return mMembers.find(key); }
Object::const_iterator Object::find(const std::string& key) const { return mMembers.find(key); }
Object::iterator Object::begin() { return mMembers.begin(); }
Object::iterator Object::end() { return mMembers.end(); }
Object::const_iterator Object::begin() const { return mMembers.begin(); }
Object::const_iterator Object::end() const { return mMembers.end(); }

bool Object::HasKey(const std::string& key) const { return mMembers.find(key) != mMembers.end(); }

int Object::HasKeys(const std::vector<std::string>& keys) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!HasKey(keys[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int Object::HasKeys(const char* const* keys, int count) const {
    for (int i = 0; i < count; ++i) {
        if (!HasKey(keys[i])) {
            return i;
        }
    }
    return -1;
}

std::size_t Object::size() const { return mMembers.size(); }
void Object::Clear() { mMembers.clear(); }

// ---- Array ----

Array::Array() = default;
Array::Array(const Array& other) = default;
Array::Array(Array&& other) noexcept = default;
Array& Array::operator=(const Array& other) = default;
Array& Array::operator=(Array&& other) noexcept = default;
Array::~Array() = default;

Value& Array::operator[](std::size_t index) { return mElements[index]; }
const Value& Array::operator[](std::size_t index) const { return mElements[index]; }

Array::iterator Array::begin() { return mElements.begin(); }
Array::iterator Array::end() { return mElements.end(); }
Array::const_iterator Array::begin() const { return mElements.begin(); }
Array::const_iterator Array::end() const { return mElements.end(); }

void Array::push_back(const Value& value) { mElements.push_back(value); }
void Array::push_back(Value&& value) { mElements.push_back(std::move(value)); }

void Array::insert(std::size_t index, const Value& value) {
    mElements.insert(mElements.begin() + static_cast<std::ptrdiff_t>(index), value);
}

std::size_t Array::size() const { return mElements.size(); }
void Array::Clear() { mElements.clear(); }

// ---- Value ----

Value::Value() : mValueType(NullVal), mIntVal(0), mFloatVal(0.0f), mDoubleVal(0.0), mBoolVal(false) {}

Value::Value(int value) : Value() {
    mValueType = IntVal;
    mIntVal = value;
    mFloatVal = static_cast<float>(value);
    mDoubleVal = static_cast<double>(value);
}

Value::Value(double value) : Value() {
    mValueType = DoubleVal;
    SetFromDouble(value);
}

Value::Value(bool value) : Value() {
    mValueType = BoolVal;
    mBoolVal = value;
}

Value::Value(const std::string& value) : Value() {
    mValueType = StringVal;
    mStringVal = value;
}

Value::Value(std::string&& value) : Value() {
    mValueType = StringVal;
    mStringVal = std::move(value);
}

Value::Value(const char* value) : Value(std::string(value)) {}

Value::Value(const Object& value) : Value() {
    mValueType = ObjectVal;
    mObjectVal = value;
}

Value::Value(Object&& value) : Value() {
    mValueType = ObjectVal;
    mObjectVal = std::move(value);
}

Value::Value(const Array& value) : Value() {
    mValueType = ArrayVal;
    mArrayVal = value;
}

Value::Value(Array&& value) : Value() {
    mValueType = ArrayVal;
    mArrayVal = std::move(value);
}

Value::Value(const Value& other) : Value() { CopyFrom(other); }

Value::Value(Value&& other) noexcept : Value() { MoveFrom(std::move(other)); }

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        CopyFrom(other);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        MoveFrom(std::move(other));
    }
    return *this;
}

Value::~Value() = default;

void Value::SetFromDouble(double value) {
    mDoubleVal = value;
    mIntVal = TruncateToInt(value);
    mFloatVal = static_cast<float>(value);
}

void Value::CopyFrom(const Value& other) {
    mValueType = other.mValueType;
    switch (other.mValueType) {
        case IntVal:
        case FloatVal:
        case DoubleVal:
            mIntVal = other.mIntVal;
            mFloatVal = other.mFloatVal;
            mDoubleVal = other.mDoubleVal;
            break;
        case StringVal: mStringVal = other.mStringVal; break;
        case ObjectVal: mObjectVal = other.mObjectVal; break;
        case ArrayVal: mArrayVal = other.mArrayVal; break;
        case BoolVal: mBoolVal = other.mBoolVal; break;
        case NullVal: break;
    }
}

void Value::MoveFrom(Value&& other) noexcept {
    mValueType = other.mValueType;
    switch (other.mValueType) {
        case IntVal:
        case FloatVal:
        case DoubleVal:
            mIntVal = other.mIntVal;
            mFloatVal = other.mFloatVal;
            mDoubleVal = other.mDoubleVal;
            break;
        case StringVal: mStringVal = std::move(other.mStringVal); break;
        case ObjectVal: mObjectVal = std::move(other.mObjectVal); break;
        case ArrayVal: mArrayVal = std::move(other.mArrayVal); break;
        case BoolVal: mBoolVal = other.mBoolVal; break;
        case NullVal: break;
    }
}

void Value::RequireNumeric() const {
    if (!IsNumeric()) {
        throw std::runtime_error(kNumericRequired);
    }
}

void Value::Require(ValueType type, const char* message) const {
    if (mValueType != type) {
        throw std::runtime_error(message);
    }
}

ValueType Value::GetType() const { return mValueType; }

bool Value::IsNumeric() const {
    return mValueType == IntVal || mValueType == FloatVal || mValueType == DoubleVal;
}

int Value::ToInt() const {
    RequireNumeric();
    return mIntVal;
}

float Value::ToFloat() const {
    RequireNumeric();
    return mFloatVal;
}

double Value::ToDouble() const {
    RequireNumeric();
    return mDoubleVal;
}

bool Value::ToBool() const {
    Require(BoolVal, kBoolRequired);
    return mBoolVal;
}

const std::string& Value::ToString() const {
    Require(StringVal, kStringRequired);
    return mStringVal;
}

Object Value::ToObject() const {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal;
}

Array Value::ToArray() const {
    Require(ArrayVal, kArrayRequired);
    return mArrayVal;
}

Value::operator int() const { return ToInt(); }
Value::operator float() const { return ToFloat(); }
Value::operator double() const { return ToDouble(); }
Value::operator bool() const { return ToBool(); }
Value::operator std::string() const { return ToString(); }
Value::operator Object() const { return ToObject(); }
Value::operator Array() const { return ToArray(); }

Value& Value::operator[](const std::string& key) {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal[key];
}

Value& Value::operator[](const char* key) {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal[key];
}

const Value& Value::operator[](const std::string& key) const {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal[key];
}

const Value& Value::operator[](const char* key) const {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal[key];
}

Value& Value::operator[](std::size_t index) {
    Require(ArrayVal, kArrayRequired);
    return mArrayVal[index];
}

const Value& Value::operator[](std::size_t index) const {
    Require(ArrayVal, kArrayRequired);
    return mArrayVal[index];
}

bool Value::HasKey(const std::string& key) const {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal.HasKey(key);
}

int Value::HasKeys(const std::vector<std::string>& keys) const {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal.HasKeys(keys);
}

int Value::HasKeys(const char* const* keys, int count) const {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal.HasKeys(keys, count);
}

std::size_t Value::size() const {
    switch (mValueType) {
        case ObjectVal: return mObjectVal.size();
        case ArrayVal: return mArrayVal.size();
        default: return 1;
    }
}

}  // namespace json
