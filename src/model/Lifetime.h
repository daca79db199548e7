#pragma once

#include <memory>

// Tells a member coroutine, each time it resumes, whether its object still
// exists: the object holds a Lifetime and ends it first thing in its
// destructor; each task takes a watch before its first await and looks at it
// after every await, before it touches a member.
class Lifetime
{
public:
    class Watch
    {
    public:
        [[nodiscard]] bool ended() const { return m_token.expired(); }

    private:
        friend class Lifetime;
        explicit Watch(std::weak_ptr<const int> token)
            : m_token(std::move(token))
        {}
        std::weak_ptr<const int> m_token;
    };

    [[nodiscard]] Watch watch() const { return Watch(m_token); }
    void end() { m_token.reset(); }

private:
    std::shared_ptr<const int> m_token = std::make_shared<const int>(0);
};
