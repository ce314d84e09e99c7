/*
 * Prints the tool's usage text to standard output: a fixed list of lines naming each command word,
 * its subcommands and their Para arguments. run calls it when a word is missing or unknown. The
 * text is printed as it stands, with no formatting.
 */
#include "usage.hpp"

#include <cstdio>

namespace fwstatetool
{

void printUsage()
{
    // Each entry carries its own line end. The tool's tests match the first and last entries
    // verbatim as usageStart and usageEnd, so a change to either must be made there too.
    static const char* const lines[] = {
        "Para1: 可使用set / get / del\n",
        "当Para1是set命令时\n",
        "    Para2: version: 保存版本号信息\n",
        "        Para3: Activation. 激活状态: Activa / Staged / Spared\n",
        "        Para4: 版本信息总数. 1 ~ n.\n",
        "        Para5: 版本信息序号. 0 ~ n-1.\n",
        "        Para5: 版本号.\n",
        "    Para2: update_state: 保存版本状态, "
        "用于升级激活服务设置当前的版本状态\n",
        "        Para3: Purpose. 固件Purpose名称\n",
        "        Para4: Activation. 激活状态: Activa / Staged / Spared\n",
        "    Para2: progress: 不再使用, 功能参见dbus_progress\n",
        "    Para2: dbus_progress: 设置固件升级进度\n",
        "        Para3: Purpose. 固件Purpose名称\n",
        "        Para4: Id. 固件ID, 即Dbus path最后字段\n",
        "        Para5: Progress. 进度, 20 ~ 90\n",
        "    Para2: dbus_version: 设置固件版本信息\n",
        "        Para3: Purpose. 固件Purpose名称\n",
        "        Para4: Id. 固件ID, 即Dbus path最后字段\n",
        "        Para5: Version. 固件版本号\n",
        "    Para2: dbus_release_date: 设置固件发布日期\n",
        "        Para3: Purpose. 固件Purpose名称\n",
        "        Para4: Id. 固件ID, 即Dbus path最后字段\n",
        "        Para5: Date. 固件发布日期\n",
        "    Para2: dbus_name: 设置固件名称\n",
        "        Para3: Purpose. 固件Purpose名称\n",
        "        Para4: Id. 固件ID, 即Dbus path最后字段\n",
        "        Para5: Name. 固件名称\n",
        "当Para1是get命令时\n",
        "    Para2: option: 获取升级选项\n",
        "        Para3: Purpose. 固件Purpose名称\n",
        "    Para2: dbus_version: 获取固件版本信息\n",
        "        Para3: Purpose. 固件Purpose名称\n",
        "        Para4: Id. 固件ID, 即Dbus path最后字段\n",
        "当Para1是del命令时\n",
        "    Para2: version: 删除版本信息\n",
        "        Para3: Purpose. 固件Purpose名称\n",
        "        Para4: Activation. 激活状态: Activa / Staged / Spared\n",
        "        Para5: 版本信息序号. 0 ~ n-1, 65535表示删除所有\n",
    };
    // fputs writes each line unformatted, so a percent sign in the text would print as it stands.
    for (const char* line : lines)
    {
        std::fputs(line, stdout);
    }
}

} // namespace fwstatetool
