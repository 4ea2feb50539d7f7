<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>AccountsWindow</name>
    <message>
        <source>启用</source>
        <translation>Enable</translation>
    </message>
    <message>
        <source>启用</source>
        <comment>state</comment>
        <translation>Enabled</translation>
    </message>
    <message>
        <source>停用</source>
        <translation>Disable</translation>
    </message>
    <message>
        <source>账户</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>账户</source>
        <comment>heading</comment>
        <translation>Accounts</translation>
    </message>
    <message>
        <source>角色</source>
        <translation>Role</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>再次输入密码</source>
        <translation>Password again</translation>
    </message>
    <message>
        <source>添加账户</source>
        <translation>Add account</translation>
    </message>
    <message>
        <source>更改角色</source>
        <translation>Change role</translation>
    </message>
    <message>
        <source>重置密码</source>
        <translation>Reset password</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>已停用</source>
        <translation>Disabled</translation>
    </message>
    <message>
        <source>数据库不可用</source>
        <translation>The database is not available</translation>
    </message>
    <message>
        <source>请输入密码</source>
        <translation>Please enter a password</translation>
    </message>
    <message>
        <source>两次输入的密码不一致</source>
        <translation>The two passwords differ</translation>
    </message>
    <message>
        <source>请先在列表中选择一个账户</source>
        <translation>Choose an account in the list first</translation>
    </message>
    <message>
        <source>该账户名已存在</source>
        <translation>An account of that name exists already</translation>
    </message>
    <message>
        <source>账户名无效：不能为空，首尾不能有空格，最多 64 个字符</source>
        <translation>Unusable account name: it must not be empty, begin or end with a blank, or be longer than 64 characters</translation>
    </message>
    <message>
        <source>不能停用最后一个管理员，也不能把他改为操作员</source>
        <translation>The last administrator can be neither disabled nor made an operator</translation>
    </message>
    <message>
        <source>保存失败: %1</source>
        <translation>Not saved: %1</translation>
    </message>
    <message>
        <source>已添加账户 %1</source>
        <translation>Account %1 added</translation>
    </message>
    <message>
        <source>已启用账户 %1</source>
        <translation>Account %1 enabled</translation>
    </message>
    <message>
        <source>已停用账户 %1</source>
        <translation>Account %1 disabled</translation>
    </message>
    <message>
        <source>账户 %1 现在是%2</source>
        <translation>Account %1 is now: %2</translation>
    </message>
    <message>
        <source>已重置账户 %1 的密码</source>
        <translation>The password of %1 is reset</translation>
    </message>
</context>
</TS>
