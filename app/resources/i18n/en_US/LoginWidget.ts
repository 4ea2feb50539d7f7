<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>LoginWidget</name>
    <message>
        <source>请输入账号</source>
        <translation>Please enter account</translation>
    </message>
    <message>
        <source>请输入密码</source>
        <translation>Please enter password</translation>
    </message>
    <message>
        <source>记住密码</source>
        <translation>Remember Password</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>清晰所见 · 安心所断</source>
        <translation>Clear sight · Sure diagnosis</translation>
    </message>
    <message>
        <source>获取账户</source>
        <translation>Get Account</translation>
    </message>
    <message>
        <source>未找到有效的登录配置 station.ini，无法登录</source>
        <translation>No valid login configuration (station.ini) found; login is not possible</translation>
    </message>
    <message>
        <source>登录失败，请重新输入.....</source>
        <translation>Login failed, please try again...</translation>
    </message>
    <message>
        <source>登录成功，正在跳转.....</source>
        <translation>Login successful, opening...</translation>
    </message>
    <message>
        <source>请联系厂商。。。</source>
        <translation>Please contact the manufacturer...</translation>
    </message>
    <message>
        <source>审计记录</source>
        <translation>Audit trail</translation>
    </message>
    <message>
        <source>审计记录已被更改或删除（第 %1 条起）。请检查。</source>
        <translation>The audit trail was changed or cut (from entry %1 on). Please look into it.</translation>
    </message>
    <message>
        <source>该账户已停用，请联系管理员</source>
        <translation>This account is disabled; please ask an administrator</translation>
    </message>
    <message>
        <source>登录失败次数过多，请在 %1 秒后再试</source>
        <translation>Too many failed logins; try again in %1 s</translation>
    </message>
    <message>
        <source>登录失败，请在 %1 秒后再试</source>
        <translation>Login failed; try again in %1 s</translation>
    </message>
</context>
</TS>
