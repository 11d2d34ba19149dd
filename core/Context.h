#pragma once

// Per-connection state of one API family; subclasses are made by the context factories.
class Context {
public:
    Context() = default;
    virtual ~Context() = default;

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Asks the context to stop its operation and report itself aborted from then on.
    virtual void abort() {}
    // True when the request that just ran was aborted: its result is not sent.
    virtual bool isAborted() { return false; }
    // True while an operation is still in progress after process returned.
    virtual bool isBusy() { return false; }
};
