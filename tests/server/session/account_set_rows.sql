-- A few base records on top of what a new account set starts with: goods
-- with stock and prices, one partner per class, one warehouse per class,
-- an employee, the small trees, colours, sizes, the attribute lists and a
-- counted warehouse, so that every selection has something to answer.

INSERT INTO loginuser (OperatorID, UserCode, FullName, Password) VALUES ('00000', '00000', N'店长', 'secret')
INSERT INTO sysdata (SubName, SubValue) VALUES ('StoreName', N'一号店')
GO
INSERT INTO ptype (typeId, ParId, sonnum, soncount, usercode, FullName, Name) VALUES ('00001', '00000', 2, 2, '01', N'茶叶', N'茶叶')
INSERT INTO ptype (typeId, ParId, leveal, usercode, FullName, Name, PrePrice1, PrePrice2, PrePrice3,
  PrePrice4, PrePrice5, PrePrice6, RecPrice, DisRecPrice)
  VALUES ('0000100001', '00001', 2, 'T-01', N'绿茶', N'绿茶', 1, 2, 3, 4, 5, 6, 7.5, 8.25)
INSERT INTO ptype (typeId, ParId, leveal, usercode, FullName) VALUES ('O''Neil', '00001', 2, 'ON', N'quoted')
INSERT INTO Price (ptypeId, btypeid, costprice, saleprice, discount) VALUES ('0000100001', 'B01', 2.5, 4, 0.9)
INSERT INTO goodsstocks (ktypeid, ptypeid, colorid, sizeid, qty, total) VALUES ('K01', '0000100001', 1, 1, 4, 10)
GO
INSERT INTO btype (typeId, usercode, FullName, UserType, ARTotal) VALUES ('B01', 'B01', N'供应商', 1, 1)
INSERT INTO btype (typeId, usercode, FullName, UserType, ARTotal) VALUES ('B02', 'B02', N'客户', 2, 1)
INSERT INTO btype (typeId, usercode, FullName, UserType, ARTotal) VALUES ('B04', 'B04', N'门店', 4, 1)
INSERT INTO btype (typeId, usercode, FullName, UserType, ARTotal) VALUES ('B08', 'B08', N'加盟商', 8, 1)
INSERT INTO btype (typeId, usercode, FullName, UserType, ARTotal) VALUES ('B16', 'B16', N'代理商', 16, 1)
INSERT INTO btype (typeId, usercode, FullName, UserType, ARTotal) VALUES ('B64', 'B64', N'直营店', 64, 1)
INSERT INTO ktype (typeId, usercode, FullName, KType) VALUES ('K01', 'K01', N'总仓', 1)
INSERT INTO ktype (typeId, usercode, FullName, KType) VALUES ('K02', 'K02', N'直营店仓', 2)
INSERT INTO ktype (typeId, usercode, FullName, KType) VALUES ('K04', 'K04', N'加盟店仓', 4)
INSERT INTO DlyChecked (vchcode, KTypeID, PTypeID, CheckedNumber) VALUES (1, 'K01', '0000100001', 4)
GO
INSERT INTO etype (typeId, usercode, FullName, IsManager) VALUES ('E01', 'E01', N'张三', 1)
INSERT INTO dtype (typeId, usercode, FullName) VALUES ('D01', 'D01', N'营业部')
INSERT INTO areatype (typeId, usercode, FullName) VALUES ('A01', 'A01', N'华东')
INSERT INTO gptype (typeId, usercode, FullName) VALUES ('G01', 'G01', N'进口')
GO
INSERT INTO ColorGroup (ColorGroupID, usercode, FullName) VALUES (1, '01', N'基本色')
INSERT INTO ColorType (ColorID, ColorGroupID, usercode, FullName) VALUES (1, 1, '01', N'红')
INSERT INTO SizeGroup (SizeGroupID, usercode, FullName) VALUES (1, '01', N'服装')
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (1, 1, 'M', 'M', 1)
INSERT INTO PtypeColorSize (ptypeid, colorid, sizeid) VALUES ('0000100001', 1, 1)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName) VALUES (1, 'PS', '01', N'春')
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName) VALUES (2, 'PC', '01', N'品牌')
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName) VALUES (3, 'PM', '01', N'款式')
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName) VALUES (4, 'PY', '01', N'面料')
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName) VALUES (5, 'PA5', '01', N'属性五')
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName) VALUES (6, 'PA6', '01', N'属性六')
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName) VALUES (7, 'PA7', '01', N'属性七')
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName) VALUES (8, 'PA8', '01', N'属性八')
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName) VALUES (9, 'PMB', '01', N'促销')
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName) VALUES (10, 'ZH', '01', N'组合')
INSERT INTO SaleTrait (ID, usercode, FullName) VALUES (1, '01', N'新品')
GO
