/*
 * Moves raw task pointers between a first-in, first-out waiting deque and a dispatched list, while
 * m_allTasks owns the tasks. getTask marks the front task running and dispatches it; recycleTasks
 * returns tasks whose status went back to new or failed.
 */
#include "download/TaskManager.h"

CTask* CTaskManager::getTask() {
    if (m_waiting.empty())
        return nullptr;
    CTask* pTask = m_waiting.front();
    m_waiting.pop_front();
    pTask->TaskStatus = TaskRunning;
    addDispatchedTask(pTask);
    return pTask;
}

void CTaskManager::addWaitingTask(CTask* pTask) {
    m_waiting.push_back(pTask);
}

void CTaskManager::addDispatchedTask(CTask* pTask) {
    m_dispatched.push_back(pTask);
}

void CTaskManager::addTask(std::unique_ptr<CTask> pTask) {
    CTask* p = pTask.get();
    m_allTasks.push_back(std::move(pTask));
    // A finished task, such as one loaded from a saved plan, counts as dispatched, so getTask
    // never hands it out while allTasksDone still sees it.
    if (p->TaskStatus == TaskDone)
        addDispatchedTask(p);
    else
        addWaitingTask(p);
}

void CTaskManager::recycleTasks() {
    for (auto it = m_dispatched.begin(); it != m_dispatched.end();) {
        int32_t nStatus = (*it)->TaskStatus;
        if (nStatus == TaskNew || nStatus == TaskFailed) {
            addWaitingTask(*it);
            it = m_dispatched.erase(it);
        } else {
            ++it;
        }
    }
}

bool CTaskManager::hasUnfinishedTasks() const {
    if (!m_waiting.empty())
        return true;
    for (CTask* p : m_dispatched)
        if (p->TaskStatus != TaskDone)
            return true;
    return false;
}

bool CTaskManager::allTasksDone() const {
    for (const auto& p : m_allTasks)
        if (p->TaskStatus != TaskDone)
            return false;
    return true;
}

void CTaskManager::clearTasks() {
    m_waiting.clear();
    m_dispatched.clear();
    m_allTasks.clear();
    // The unowned lists are emptied together with the owner, so no pointer outlives its task.
    TasksCount = 0;
}
