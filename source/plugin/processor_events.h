#pragma once

// How a processor asks its open editor to refresh; callable from any thread.
class processor_events_t
{
public:
    virtual ~processor_events_t() = default;
    virtual void update_gui() = 0;
    virtual void update_parameters_gui() = 0;
};
