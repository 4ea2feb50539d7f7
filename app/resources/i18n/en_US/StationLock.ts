<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>StationLock</name>
    <message>
        <source>工作站已锁定 (%1)
请输入密码解锁</source>
        <translation>The station is locked (%1)
Type the password to unlock it</translation>
    </message>
    <message>
        <source>解锁</source>
        <translation>Unlock</translation>
    </message>
    <message>
        <source>密码错误</source>
        <translation>Wrong password</translation>
    </message>
    <message>
        <source>工作站已锁定 (%1)
请输入密码解锁，或以其他账户登录</source>
        <translation>The station is locked (%1)
Type the password to unlock it, or log in as another account</translation>
    </message>
    <message>
        <source>账户</source>
        <translation>Account</translation>
    </message>
</context>
</TS>
