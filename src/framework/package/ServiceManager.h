// The service control manager: its handle and the service database lock.
#pragma once

class ServiceManager {
public:
    ServiceManager();
    virtual ~ServiceManager();

    // 1 for the local machine's manager.
    int open();
    // Takes the database lock; 0 while another holds it.
    int lock();
    void unlock();
    // While the database reports a lock, waits 5 s, at most 100 times; 1 once it is free, 0 when it stays
    // locked.
    int waitUntilUnlocked();

private:
    bool m_open = false;
    bool m_locked = false;
};
