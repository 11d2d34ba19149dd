/*
 * Implements the tagged Value and the Object and Array containers it nests. Object and Array own a
 * heap container created only by the first insertion; while it is absent their iterators and
 * lookups use shared static empty containers, so begin() equals end() and find() matches end(). A
 * Value starts every member at its default, then sets the tag and the matching member, and copying
 * or moving transfers only the member the tag names. Typed accessors and indexing check the tag
 * first and throw std::runtime_error with one of the fixed messages on a mismatch.
 */
#include "core/json/Value.h"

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

namespace {

// Stands in for the container of an empty object or array, so that iterators compare equal.
Object::Map& EmptyMembers() {
    static Object::Map empty;
    return empty;
}

Array::List& EmptyElements() {
    static Array::List empty;
    return empty;
}

}  // namespace

Object::Object() = default;

// Copies the map only when the source has members; an empty source leaves mMembers null.
Object::Object(const Object& other)
    : mMembers(other.size() == 0 ? nullptr : std::make_unique<Map>(*other.mMembers)) {}

Object::Object(Object&& other) noexcept = default;

Object& Object::operator=(const Object& other) {
    // Copies before letting go of the old members, which may hold the source.
    if (this != &other) {
        Object copy(other);
        mMembers = std::move(copy.mMembers);
    }
    return *this;
}

Object& Object::operator=(Object&& other) noexcept = default;
Object::~Object() = default;

// Every inserting path comes through here and creates the map on first use; std::map::operator[]
// then inserts a null Value for an absent key.
Object::Map& Object::Members() {
    if (!mMembers) {
        mMembers = std::make_unique<Map>();
    }
    return *mMembers;
}

Value& Object::operator[](const std::string& key) { return Members()[key]; }
Value& Object::operator[](std::string&& key) { return Members()[std::move(key)]; }
Value& Object::operator[](const char* key) { return Members()[key]; }

// std::map::at throws std::out_of_range for an absent key; an object with no map looks in the
// shared empty map and throws the same way.
const Value& Object::operator[](const std::string& key) const {
    return mMembers ? mMembers->at(key) : EmptyMembers().at(key);
}

const Value& Object::operator[](const char* key) const { return (*this)[std::string(key)]; }

Object::iterator Object::find(const std::string& key) {
    // Without a map this returns the shared empty map's end, which is what end() returns for this
    // object, so comparing with end() still tests absence.
    return mMembers ? mMembers->find(key) : EmptyMembers().end();
}

Object::const_iterator Object::find(const std::string& key) const {
    return mMembers ? mMembers->find(key) : EmptyMembers().cend();
}

Object::iterator Object::begin() { return mMembers ? mMembers->begin() : EmptyMembers().begin(); }
Object::iterator Object::end() { return mMembers ? mMembers->end() : EmptyMembers().end(); }
Object::const_iterator Object::begin() const { return mMembers ? mMembers->cbegin() : EmptyMembers().cbegin(); }
Object::const_iterator Object::end() const { return mMembers ? mMembers->cend() : EmptyMembers().cend(); }

// Only reads; unlike the non-const operator[], it never allocates or inserts.
bool Object::HasKey(const std::string& key) const { return mMembers && mMembers->count(key) != 0; }

// Checks in the given order; e.g. keys {"a", "b", "c"} on an object holding only "a" and "c"
// returns 1. An empty list returns -1.
int Object::HasKeys(const std::vector<std::string>& keys) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!HasKey(keys[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Reads count pointers from keys; a count of zero or less returns -1.
int Object::HasKeys(const char* const* keys, int count) const {
    for (int i = 0; i < count; ++i) {
        if (!HasKey(keys[i])) {
            return i;
        }
    }
    return -1;
}

std::size_t Object::size() const { return mMembers ? mMembers->size() : 0; }
// Frees the map; the next insertion allocates a fresh one.
void Object::Clear() { mMembers.reset(); }

// ---- Array ----

Array::Array() = default;

// Same rule as the Object copy: an empty source leaves mElements null.
Array::Array(const Array& other)
    : mElements(other.size() == 0 ? nullptr : std::make_unique<List>(*other.mElements)) {}

Array::Array(Array&& other) noexcept = default;

Array& Array::operator=(const Array& other) {
    if (this != &other) {
        Array copy(other);
        mElements = std::move(copy.mElements);
    }
    return *this;
}

Array& Array::operator=(Array&& other) noexcept = default;
Array::~Array() = default;

Array::List& Array::Elements() {
    if (!mElements) {
        mElements = std::make_unique<List>();
    }
    return *mElements;
}

// index must be below size(); an array that has never held an element has no valid index.
Value& Array::operator[](std::size_t index) { return (*mElements)[index]; }
const Value& Array::operator[](std::size_t index) const { return (*mElements)[index]; }

Array::iterator Array::begin() { return mElements ? mElements->begin() : EmptyElements().begin(); }
Array::iterator Array::end() { return mElements ? mElements->end() : EmptyElements().end(); }
Array::const_iterator Array::begin() const { return mElements ? mElements->cbegin() : EmptyElements().cbegin(); }
Array::const_iterator Array::end() const { return mElements ? mElements->cend() : EmptyElements().cend(); }

void Array::push_back(const Value& value) { Elements().push_back(value); }
void Array::push_back(Value&& value) { Elements().push_back(std::move(value)); }

// Goes through Elements(), so inserting into an empty array allocates; e.g. insert(0, v) on [a, b]
// gives [v, a, b] and insert(2, v) gives [a, b, v].
void Array::insert(std::size_t index, const Value& value) {
    List& elements = Elements();
    elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(index), value);
}

std::size_t Array::size() const { return mElements ? mElements->size() : 0; }
void Array::Clear() { mElements.reset(); }

// ---- Value ----

Value::Value() : mValueType(NullVal), mIntVal(0), mFloatVal(0.0f), mDoubleVal(0.0), mBoolVal(false) {}

// Fills all three numeric members, e.g. 7 becomes 7, 7.0f and 7.0.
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

// Without this overload a string literal would bind to Value(bool), since pointer-to-bool is a
// standard conversion and beats the user-defined conversion to std::string.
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

// Delegating to Value() first gives every member its default, so members of other kinds start
// empty or zeroed.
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

// E.g. 3.9 is kept as the double, truncates to int 3 and rounds to the nearest float; 1e10 stores
// INT32_MIN as its int.
void Value::SetFromDouble(double value) {
    mDoubleVal = value;
    mIntVal = TruncateToInt(value);
    mFloatVal = static_cast<float>(value);
}

// Numeric kinds copy all three numeric members together so they keep agreeing; members of other
// kinds are left as they were.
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

// The source keeps its tag; its string is left valid but unspecified, and a moved-from Object or
// Array has a null container, so it then reads as empty.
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

// Any of IntVal, FloatVal or DoubleVal passes, so ToInt on a DoubleVal returns the int truncated
// at construction.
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

// Returns a copy, which duplicates the whole member map; operator[] reaches members without
// copying.
Object Value::ToObject() const {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal;
}

Array Value::ToArray() const {
    Require(ArrayVal, kArrayRequired);
    return mArrayVal;
}

// These conversions are implicit and throw std::runtime_error like the matching To* call when the
// tag differs.
Value::operator int() const { return ToInt(); }
Value::operator float() const { return ToFloat(); }
Value::operator double() const { return ToDouble(); }
Value::operator bool() const { return ToBool(); }
Value::operator std::string() const { return ToString(); }
Value::operator Object() const { return ToObject(); }
Value::operator Array() const { return ToArray(); }

// Requires an object; an absent key is inserted as a null member and its reference returned.
Value& Value::operator[](const std::string& key) {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal[key];
}

Value& Value::operator[](const char* key) {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal[key];
}

// An absent key throws std::out_of_range from Object's const lookup instead of inserting.
const Value& Value::operator[](const std::string& key) const {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal[key];
}

const Value& Value::operator[](const char* key) const {
    Require(ObjectVal, kObjectRequired);
    return mObjectVal[key];
}

// Requires an array; the index is not checked against size().
Value& Value::operator[](std::size_t index) {
    Require(ArrayVal, kArrayRequired);
    return mArrayVal[index];
}

const Value& Value::operator[](std::size_t index) const {
    Require(ArrayVal, kArrayRequired);
    return mArrayVal[index];
}

// On a non-object this throws rather than returning false.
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
