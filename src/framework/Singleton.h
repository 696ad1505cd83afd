// ie::Singleton: a data-free template base whose static slot holds the one instance of a class.
#pragma once

namespace ie {

template <class T> class Singleton {
public:
    // The process-wide slot; the instance stored there lives until the process ends.
    static T*& slot()
    {
        static T* instance = nullptr;
        return instance;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;
};

} // namespace ie
