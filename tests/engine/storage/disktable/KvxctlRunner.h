#pragma once
// Runs the built kvxctl in a child process of its own, its standard output and error written to
// files of the test folder, and reads back how it ended and what it printed.
#include "DiskTableTestSupport.h"
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#ifndef KVXCTL_PATH
#error "KVXCTL_PATH must name the built kvxctl"
#endif

namespace disktabletest {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;

    // The first line a person sees: standard output, then standard error.
    std::string FirstLine() const {
        const std::string all = out + err;
        return all.substr(0, all.find('\n'));
    }
    std::vector<std::string> OutLines() const {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class KvxctlRunner : public DiskTableTest {
protected:
    // Starts kvxctl with the arguments; the environment is this process's without KVX_PASSWORD,
    // plus `env`. With a file size limit, writes beyond it fail (as on a full disk).
    pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& env, int n,
                rlim_t fileSizeLimit = 0) {
        const std::string out = OutPath(n), err = ErrPath(n);
        std::vector<std::string> argvCopy{KVXCTL_PATH};
        argvCopy.insert(argvCopy.end(), args.begin(), args.end());
        std::vector<std::string> envCopy = env;
        for (char** p = environ; *p; ++p)
            if (std::string(*p).rfind("KVX_PASSWORD=", 0) != 0) envCopy.push_back(*p);
        pid_t pid = ::fork();
        if (pid == 0) {
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            if (fileSizeLimit > 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{fileSizeLimit, fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<char*> argv;
            for (std::string& a : argvCopy) argv.push_back(a.data());
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (std::string& e2 : envCopy) envp.push_back(e2.data());
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }
    ToolRun Finish(pid_t pid, int n) {
        ToolRun r;
        r.status = quortest::WaitForExit(pid);
        r.out = Slurp(OutPath(n));
        r.err = Slurp(ErrPath(n));
        return r;
    }
    ToolRun Tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 rlim_t fileSizeLimit = 0) {
        return Finish(Start(args, env, 0, fileSizeLimit), 0);
    }
    std::string OutPath(int n) const { return Path("out" + std::to_string(n)); }
    std::string ErrPath(int n) const { return Path("err" + std::to_string(n)); }
};

} // namespace disktabletest
