#pragma once

#include <functional>
#include <utility>
#include <vector>

// An object made the first time it is used. File dialogs cost a file-system model, a thread that
// watches folders and a set of decoded icons each; most runs of the application open none of
// them, and none should delay its start.
template <typename T> class TOnFirstUse {
public:
    // How the object is made; it belongs to the Qt parent that Make gives it.
    void SetFactory(std::function<T*()> Make) { FMake = std::move(Make); }

    T* get() {
        if (!FObject && FMake) {
            FObject = FMake();
            for (const auto& Step : std::exchange(FPending, {}))
                Step(FObject);
        }
        return FObject;
    }
    T* operator->() { return get(); }

    // Runs Step on the object now when it exists, else as soon as it is made.
    void Then(std::function<void(T*)> Step) {
        if (FObject)
            Step(FObject);
        else
            FPending.push_back(std::move(Step));
    }

private:
    std::function<T*()> FMake;
    std::vector<std::function<void(T*)>> FPending;
    T* FObject = nullptr;
};
