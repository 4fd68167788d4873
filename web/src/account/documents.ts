// The documents the front end carries for the account agreement. Their titles
// come from the text tables; the wording below is the program's own summary
// of what the preview programme asks of its users and how it treats their data.

export type AccountDocument = "privacy" | "disclaimer";

export const ACCOUNT_DOCUMENTS: Readonly<Record<AccountDocument, string>> = Object.freeze({
  privacy: `## 适用范围

本须知适用于雀维天气预览计划版（下称“本程序”）及其账号服务。预览版用于测试新功能，可能存在缺陷，界面与功能会随版本调整。

## 账号是可选的

不登录也可以使用本程序的全部预警、观测与天气功能。登录后，本程序仅在你开启相应功能时使用账号：

- 在服务器上保存公告的已读状态；
- 在你开启“云端同步设置”后，同步天气偏好与部分界面设置；
- 显示你的昵称与头像。

## 我们处理的信息

- 账号信息：邮箱、昵称、头像、注册时间与登录有效期设置；
- 会话凭据：登录后保存在操作系统的凭据存储中，不写入普通文件，不出现在日志中；
- 同步的设置：仅限你开启同步后上传的设置内容。

未登录时，公告已读记录只保存在本机，不会上传。

## 你的选择

你可以随时退出登录、关闭云端同步，或在“设置－关于”中清除本机数据。如需注销账号或导出数据，请通过网页控制台联系我们。

## 联系我们

如对本须知有疑问，请通过 [意见反馈](https://weather.quorvel.com/feedback.html) 联系雀维团队。`,
  disclaimer: `## 权利声明

雀维天气的界面、图标与文字内容归雀维团队所有。地图、观测与预警数据的权利归各自的数据提供方所有，本程序在“关于”中列出来源与许可。

## 免责声明

- 本程序转发与计算的地震预警、烈度与天气信息可能存在延迟、误报或漏报，仅供参考，不能替代政府部门发布的官方信息。
- 遇到灾害时，请以当地政府与气象、地震部门的官方发布为准，并按照官方指引行动。
- 因网络、设备或第三方服务故障造成的信息不可用或错误，雀维团队不承担由此产生的损失。

## 预览版

预览计划版用于收集反馈，功能可能变化或中止。继续使用即表示你理解上述限制。`,
});
