-- Selection procedures: the rows a client shows when the user picks goods,
-- partners, warehouses and the other base records.
--
-- Every procedure answers rows that begin with the same five columns:
--   typeid    the record's ID (text for trees, the number for lists)
--   parid     the parent's ID ('00000' or 0 at the top)
--   usercode  the user's own code
--   fullname  the full name
--   sonnum    the number of children (0 for the records themselves)
-- followed by columns of the kind. Tree procedures list the children of
-- @szparid ('' or NULL: the top level); a class is listed only when some
-- record below it passes the filters. Deleted records are never listed.
-- Parameters that a caller leaves without a value (NULL) act as their
-- defaults.

-- -------------------------------------------------------------- goods

-- Goods tree. @szKTypeID: the warehouse whose stock fills column qty (''
-- for all). @bHaveQty 1: only goods with stock there. @bDisplayStop 1:
-- stopped goods too. @OperatorID: the operator's goods limits apply.
CREATE PROCEDURE p_hh_GetBSGoodsTree
  @szparid      varchar(50) = '',
  @szKTypeID    varchar(50) = '',
  @bHaveQty     int = 0,
  @OperatorID   varchar(50) = '',
  @bDisplayStop int = 0
AS
BEGIN
  SET NOCOUNT ON
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SET @szKTypeID = ISNULL(@szKTypeID, '')
  SET @bHaveQty = ISNULL(@bHaveQty, 0)
  SET @OperatorID = ISNULL(@OperatorID, '')
  SET @bDisplayStop = ISNULL(@bDisplayStop, 0)
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name, t.Standard AS standard, t.Type AS type, t.Unit1 AS unit,
         t.BarCode AS barcode, t.PrePrice1 AS retailprice, t.RecPrice AS recprice,
         (SELECT ISNULL(SUM(g.qty), 0) FROM goodsstocks g
           WHERE g.ptypeid LIKE t.typeId + '%' AND (@szKTypeID = '' OR g.ktypeid = @szKTypeID)) AS qty,
         t.IsStop AS isstop
    FROM ptype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
     AND EXISTS (SELECT 1 FROM ptype x
                  WHERE x.typeId LIKE t.typeId + '%' AND x.sonnum = 0 AND x.deleted = 0
                    AND (@bDisplayStop <> 0 OR x.IsStop = 0)
                    AND (@bHaveQty = 0
                         OR (SELECT ISNULL(SUM(g.qty), 0) FROM goodsstocks g
                              WHERE g.ptypeid = x.typeId
                                AND (@szKTypeID = '' OR g.ktypeid = @szKTypeID)) > 0)
                    AND (NOT EXISTS (SELECT 1 FROM OperatorLimit l
                                      WHERE l.OperatorID = @OperatorID AND l.LimitType = 'P')
                         OR EXISTS (SELECT 1 FROM OperatorLimit l
                                     WHERE l.OperatorID = @OperatorID AND l.LimitType = 'P'
                                       AND x.typeId LIKE l.TypeID + '%')))
   ORDER BY t.typeId
  RETURN 0
END
GO

-- Goods found by text. @custom1 is a LIKE pattern; @custom2 says where it
-- is looked for: 1 user code, full name, name or short code; 2 bar codes
-- (the goods' own and those of its colours and sizes); 3 full name;
-- 4 standard or type; 5 short code; any other value: all of these.
-- @custom3 1: stopped goods too. Column qty is the stock in @szKtypeid
-- ('' for all).
CREATE PROCEDURE p_hh_GetBSGoodsList
  @custom1    varchar(100) = '%',
  @custom2    int = 1,
  @custom3    int = 0,
  @szKtypeid  varchar(50) = '',
  @Operatorid varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @custom1 = ISNULL(NULLIF(@custom1, ''), '%')
  SET @custom2 = ISNULL(@custom2, 1)
  SET @custom3 = ISNULL(@custom3, 0)
  SET @szKtypeid = ISNULL(@szKtypeid, '')
  SET @Operatorid = ISNULL(@Operatorid, '')
  SELECT x.typeId AS typeid, x.ParId AS parid, x.usercode, x.FullName AS fullname, x.sonnum,
         x.Name AS name, x.Standard AS standard, x.Type AS type, x.Unit1 AS unit,
         x.BarCode AS barcode, x.PrePrice1 AS retailprice, x.RecPrice AS recprice,
         (SELECT ISNULL(SUM(g.qty), 0) FROM goodsstocks g
           WHERE g.ptypeid = x.typeId AND (@szKtypeid = '' OR g.ktypeid = @szKtypeid)) AS qty,
         x.IsStop AS isstop
    FROM ptype x
   WHERE x.sonnum = 0 AND x.deleted = 0
     AND (@custom3 <> 0 OR x.IsStop = 0)
     AND ((@custom2 = 1 AND (x.usercode LIKE @custom1 OR x.FullName LIKE @custom1
                             OR x.Name LIKE @custom1 OR x.PyCode LIKE @custom1))
          OR (@custom2 = 2 AND (x.BarCode LIKE @custom1
                                OR EXISTS (SELECT 1 FROM PtypeColorSize c
                                            WHERE c.ptypeid = x.typeId AND c.BarCode LIKE @custom1)
                                OR EXISTS (SELECT 1 FROM PtypeBarCode b
                                            WHERE b.ptypeid = x.typeId AND b.BarCode LIKE @custom1)))
          OR (@custom2 = 3 AND x.FullName LIKE @custom1)
          OR (@custom2 = 4 AND (x.Standard LIKE @custom1 OR x.Type LIKE @custom1))
          OR (@custom2 = 5 AND x.PyCode LIKE @custom1)
          OR (@custom2 NOT IN (1, 2, 3, 4, 5)
              AND (x.usercode LIKE @custom1 OR x.FullName LIKE @custom1 OR x.Name LIKE @custom1
                   OR x.PyCode LIKE @custom1 OR x.BarCode LIKE @custom1
                   OR x.Standard LIKE @custom1 OR x.Type LIKE @custom1)))
     AND (NOT EXISTS (SELECT 1 FROM OperatorLimit l
                       WHERE l.OperatorID = @Operatorid AND l.LimitType = 'P')
          OR EXISTS (SELECT 1 FROM OperatorLimit l
                      WHERE l.OperatorID = @Operatorid AND l.LimitType = 'P'
                        AND x.typeId LIKE l.TypeID + '%'))
   ORDER BY x.usercode, x.typeId
  RETURN 0
END
GO

-- The goods a warehouse actually holds: goods with a stock row in
-- @szKTypeID ('' for any warehouse); @bHaveQty 1: only those with stock.
CREATE PROCEDURE p_base_GetFactGoodsTree
  @szparid    varchar(50) = '',
  @szKTypeID  varchar(50) = '',
  @OperatorID varchar(50) = '',
  @bHaveQty   int = 0
AS
BEGIN
  SET NOCOUNT ON
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SET @szKTypeID = ISNULL(@szKTypeID, '')
  SET @OperatorID = ISNULL(@OperatorID, '')
  SET @bHaveQty = ISNULL(@bHaveQty, 0)
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name, t.Standard AS standard, t.Unit1 AS unit,
         t.PrePrice1 AS retailprice,
         (SELECT ISNULL(SUM(g.qty), 0) FROM goodsstocks g
           WHERE g.ptypeid LIKE t.typeId + '%' AND (@szKTypeID = '' OR g.ktypeid = @szKTypeID)) AS qty
    FROM ptype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
     AND EXISTS (SELECT 1 FROM ptype x
                  WHERE x.typeId LIKE t.typeId + '%' AND x.sonnum = 0 AND x.deleted = 0
                    AND EXISTS (SELECT 1 FROM goodsstocks g
                                 WHERE g.ptypeid = x.typeId
                                   AND (@szKTypeID = '' OR g.ktypeid = @szKTypeID)
                                   AND (@bHaveQty = 0 OR g.qty > 0))
                    AND (NOT EXISTS (SELECT 1 FROM OperatorLimit l
                                      WHERE l.OperatorID = @OperatorID AND l.LimitType = 'P')
                         OR EXISTS (SELECT 1 FROM OperatorLimit l
                                     WHERE l.OperatorID = @OperatorID AND l.LimitType = 'P'
                                       AND x.typeId LIKE l.TypeID + '%')))
   ORDER BY t.typeId
  RETURN 0
END
GO

-- The goods traded with a partner (rows of its price track): @CommType 1
-- bought from it, 2 sold to it, other values both. @szBTypeID '' means
-- any partner.
CREATE PROCEDURE p_hh_GetBSCommGoodsTree
  @szparid      varchar(50) = '',
  @szBTypeID    varchar(50) = '',
  @CommType     int = 0,
  @OperatorID   varchar(50) = '',
  @bHaveQty     int = 0,
  @bDisplayStop int = 0
AS
BEGIN
  SET NOCOUNT ON
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SET @szBTypeID = ISNULL(@szBTypeID, '')
  SET @CommType = ISNULL(@CommType, 0)
  SET @OperatorID = ISNULL(@OperatorID, '')
  SET @bHaveQty = ISNULL(@bHaveQty, 0)
  SET @bDisplayStop = ISNULL(@bDisplayStop, 0)
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name, t.Standard AS standard, t.Unit1 AS unit,
         t.PrePrice1 AS retailprice,
         (SELECT ISNULL(SUM(g.qty), 0) FROM goodsstocks g WHERE g.ptypeid LIKE t.typeId + '%') AS qty
    FROM ptype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
     AND EXISTS (SELECT 1 FROM ptype x
                  WHERE x.typeId LIKE t.typeId + '%' AND x.sonnum = 0 AND x.deleted = 0
                    AND (@bDisplayStop <> 0 OR x.IsStop = 0)
                    AND EXISTS (SELECT 1 FROM Price p
                                 WHERE p.ptypeId = x.typeId
                                   AND (@szBTypeID = '' OR p.btypeid = @szBTypeID)
                                   AND ((@CommType = 1 AND p.costprice <> 0)
                                        OR (@CommType = 2 AND p.saleprice <> 0)
                                        OR @CommType NOT IN (1, 2)))
                    AND (@bHaveQty = 0
                         OR (SELECT ISNULL(SUM(g.qty), 0) FROM goodsstocks g
                              WHERE g.ptypeid = x.typeId) > 0)
                    AND (NOT EXISTS (SELECT 1 FROM OperatorLimit l
                                      WHERE l.OperatorID = @OperatorID AND l.LimitType = 'P')
                         OR EXISTS (SELECT 1 FROM OperatorLimit l
                                     WHERE l.OperatorID = @OperatorID AND l.LimitType = 'P'
                                       AND x.typeId LIKE l.TypeID + '%')))
   ORDER BY t.typeId
  RETURN 0
END
GO

-- Goods attributes by @cMode:
--   'C'  colours: of goods @ptypeid when given (with their stock in
--        @ktypeid, '' for all; @bHaveQty 1: only colours in stock),
--        otherwise every colour of colour group @Szid (0: all)
--   'S'  sizes of size group @Szid (0: all), in their order
--   'SG' size groups, 'CG' colour groups
--   any other code: the entries of that attribute list in PtypeAssistant
--        ('PS' season, 'PC' brand, 'PM', 'PY', 'PA5' to 'PA8', 'PMB',
--        'ZH' goods groups), below entry @Szid (0: the top level)
-- @commtype is accepted for the clients' call and does not change the rows.
CREATE PROCEDURE F_B_GetPtypeAssistant
  @cMode    varchar(4),
  @Szid     int = 0,
  @ktypeid  varchar(50) = '',
  @ptypeid  varchar(50) = '',
  @commtype int = 0,
  @bHaveQty int = 0
AS
BEGIN
  SET NOCOUNT ON
  SET @cMode = UPPER(LTRIM(RTRIM(ISNULL(@cMode, ''))))
  SET @Szid = ISNULL(@Szid, 0)
  SET @ktypeid = ISNULL(@ktypeid, '')
  SET @ptypeid = ISNULL(@ptypeid, '')
  SET @bHaveQty = ISNULL(@bHaveQty, 0)
  IF @cMode = 'C' AND @ptypeid <> ''
  BEGIN
    SELECT c.ColorID AS typeid, c.ColorGroupID AS parid, c.usercode, c.FullName AS fullname,
           0 AS sonnum,
           (SELECT ISNULL(SUM(g.qty), 0) FROM goodsstocks g
             WHERE g.ptypeid = @ptypeid AND g.colorid = c.ColorID
               AND (@ktypeid = '' OR g.ktypeid = @ktypeid)) AS qty
      FROM ColorType c
     WHERE c.deleted = 0
       AND EXISTS (SELECT 1 FROM PtypeColorSize cs WHERE cs.ptypeid = @ptypeid AND cs.colorid = c.ColorID)
       AND (@bHaveQty = 0
            OR (SELECT ISNULL(SUM(g.qty), 0) FROM goodsstocks g
                 WHERE g.ptypeid = @ptypeid AND g.colorid = c.ColorID
                   AND (@ktypeid = '' OR g.ktypeid = @ktypeid)) > 0)
     ORDER BY c.usercode, c.ColorID
  END
  ELSE IF @cMode = 'C'
  BEGIN
    SELECT c.ColorID AS typeid, c.ColorGroupID AS parid, c.usercode, c.FullName AS fullname,
           0 AS sonnum,
           (SELECT ISNULL(SUM(g.qty), 0) FROM goodsstocks g
             WHERE g.colorid = c.ColorID AND (@ktypeid = '' OR g.ktypeid = @ktypeid)) AS qty
      FROM ColorType c
     WHERE c.deleted = 0 AND (@Szid = 0 OR c.ColorGroupID = @Szid)
     ORDER BY c.usercode, c.ColorID
  END
  ELSE IF @cMode = 'S'
  BEGIN
    SELECT s.SizeID AS typeid, s.SizeGroupID AS parid, s.usercode, s.FullName AS fullname,
           0 AS sonnum, s.OrderNum AS ordernum
      FROM SizeType s
     WHERE s.deleted = 0 AND (@Szid = 0 OR s.SizeGroupID = @Szid)
     ORDER BY s.SizeGroupID, s.OrderNum, s.SizeID
  END
  ELSE IF @cMode = 'SG'
  BEGIN
    SELECT g.SizeGroupID AS typeid, 0 AS parid, g.usercode, g.FullName AS fullname,
           (SELECT COUNT(*) FROM SizeType s WHERE s.SizeGroupID = g.SizeGroupID AND s.deleted = 0) AS sonnum
      FROM SizeGroup g
     WHERE g.deleted = 0
     ORDER BY g.usercode, g.SizeGroupID
  END
  ELSE IF @cMode = 'CG'
  BEGIN
    SELECT g.ColorGroupID AS typeid, 0 AS parid, g.usercode, g.FullName AS fullname,
           (SELECT COUNT(*) FROM ColorType c WHERE c.ColorGroupID = g.ColorGroupID AND c.deleted = 0) AS sonnum
      FROM ColorGroup g
     WHERE g.deleted = 0
     ORDER BY g.usercode, g.ColorGroupID
  END
  ELSE
  BEGIN
    SELECT a.ID AS typeid, a.ParId AS parid, a.usercode, a.FullName AS fullname,
           (SELECT COUNT(*) FROM PtypeAssistant c
             WHERE c.AssType = a.AssType AND c.ParId = a.ID AND c.deleted = 0) AS sonnum,
           a.OrderNum AS ordernum
      FROM PtypeAssistant a
     WHERE a.deleted = 0 AND a.AssType = @cMode AND a.ParId = @Szid
     ORDER BY a.OrderNum, a.usercode, a.ID
  END
  RETURN 0
END
GO

-- The sizes of size group @sizegroupid whose name holds @name ('' for
-- all).
CREATE PROCEDURE F_B_GetPtypeAssistant1
  @name        varchar(100) = '',
  @sizegroupid int = 0
AS
BEGIN
  SET NOCOUNT ON
  SET @name = ISNULL(@name, '')
  SELECT s.SizeID AS typeid, s.SizeGroupID AS parid, s.usercode, s.FullName AS fullname,
         0 AS sonnum, s.OrderNum AS ordernum
    FROM SizeType s
   WHERE s.deleted = 0 AND s.SizeGroupID = ISNULL(@sizegroupid, 0)
     AND (@name = '' OR s.FullName LIKE '%' + @name + '%' OR s.usercode LIKE '%' + @name + '%')
   ORDER BY s.OrderNum, s.SizeID
  RETURN 0
END
GO

-- Sales traits whose name holds @Fullname ('' for all).
CREATE PROCEDURE getSaletrait_A
  @Fullname varchar(100) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @Fullname = ISNULL(@Fullname, '')
  SELECT s.ID AS typeid, 0 AS parid, s.usercode, s.FullName AS fullname, 0 AS sonnum
    FROM SaleTrait s
   WHERE s.deleted = 0
     AND (@Fullname = '' OR s.FullName LIKE '%' + @Fullname + '%' OR s.usercode LIKE '%' + @Fullname + '%')
   ORDER BY s.usercode, s.ID
  RETURN 0
END
GO

-- ------------------------------------------------------------ partners

-- Partner tree. @usertype is a mask of class bits (1 supplier, 2 customer,
-- 4 shop, 8 franchisee, 16 agent, 32 other, 64 own store); a partner is
-- listed when it has one of them. 200 stands for the stores (4 or 64);
-- 0 or NULL for all. @bHaveTotal 1: only partners with an open balance.
-- @cmode 'a': every partner below @szparid in one flat list; other
-- values: the children of @szparid. @operatorid: the operator's partner
-- limits apply.
CREATE PROCEDURE p_hh_GetBSBtypeTree
  @usertype   int = 127,
  @szparid    varchar(50) = '',
  @bHaveTotal int = 0,
  @cmode      varchar(2) = 'n',
  @operatorid varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @mask int
  SET @mask = CASE WHEN ISNULL(@usertype, 0) = 0 THEN 127 WHEN @usertype = 200 THEN 68 ELSE @usertype END
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SET @bHaveTotal = ISNULL(@bHaveTotal, 0)
  SET @cmode = ISNULL(@cmode, 'n')
  SET @operatorid = ISNULL(@operatorid, '')
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name, t.UserType AS usertype, t.Person AS person, t.Tel AS tel,
         t.Address AS address, t.Discount AS discount, t.ARTotal AS artotal, t.APTotal AS aptotal,
         t.IsStop AS isstop
    FROM btype t
   WHERE t.deleted = 0
     AND ((@cmode = 'a' AND t.sonnum = 0 AND (@szparid = '00000' OR t.typeId LIKE @szparid + '_%'))
          OR (@cmode <> 'a' AND t.ParId = @szparid))
     AND EXISTS (SELECT 1 FROM btype x
                  WHERE x.typeId LIKE t.typeId + '%' AND x.sonnum = 0 AND x.deleted = 0
                    AND (x.UserType & @mask) <> 0
                    AND (@bHaveTotal = 0 OR x.ARTotal <> 0 OR x.APTotal <> 0)
                    AND (NOT EXISTS (SELECT 1 FROM OperatorLimit l
                                      WHERE l.OperatorID = @operatorid AND l.LimitType = 'B')
                         OR EXISTS (SELECT 1 FROM OperatorLimit l
                                     WHERE l.OperatorID = @operatorid AND l.LimitType = 'B'
                                       AND x.typeId LIKE l.TypeID + '%')))
   ORDER BY t.typeId
  RETURN 0
END
GO

-- Partners found by text: every partner of class mask @custom1 (as
-- p_hh_GetBSBtypeTree's @usertype) whose code, name or telephone matches
-- the LIKE pattern @custom2.
CREATE PROCEDURE p_hh_GetBSBtypeList
  @custom1    int = 127,
  @custom2    varchar(100) = '%',
  @OperatorID varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @mask int
  SET @mask = CASE WHEN ISNULL(@custom1, 0) = 0 THEN 127 WHEN @custom1 = 200 THEN 68 ELSE @custom1 END
  SET @custom2 = ISNULL(NULLIF(@custom2, ''), '%')
  SET @OperatorID = ISNULL(@OperatorID, '')
  SELECT x.typeId AS typeid, x.ParId AS parid, x.usercode, x.FullName AS fullname, x.sonnum,
         x.Name AS name, x.UserType AS usertype, x.Person AS person, x.Tel AS tel,
         x.Address AS address, x.ARTotal AS artotal, x.APTotal AS aptotal
    FROM btype x
   WHERE x.sonnum = 0 AND x.deleted = 0 AND (x.UserType & @mask) <> 0
     AND (x.usercode LIKE @custom2 OR x.FullName LIKE @custom2 OR x.Name LIKE @custom2
          OR x.Tel LIKE @custom2)
     AND (NOT EXISTS (SELECT 1 FROM OperatorLimit l
                       WHERE l.OperatorID = @OperatorID AND l.LimitType = 'B')
          OR EXISTS (SELECT 1 FROM OperatorLimit l
                      WHERE l.OperatorID = @OperatorID AND l.LimitType = 'B'
                        AND x.typeId LIKE l.TypeID + '%'))
   ORDER BY x.usercode, x.typeId
  RETURN 0
END
GO

-- ---------------------------------------------------------- warehouses

-- Warehouse tree. @usertype is a mask of class bits (1 stock, 2 own store,
-- 4 partner's shop, 8 on the way); 0 or NULL for all. @operatorid: the
-- operator's warehouse limits apply.
CREATE PROCEDURE p_hh_GetBSStockTree
  @usertype   int = 15,
  @szparid    varchar(50) = '',
  @operatorid varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @mask int
  SET @mask = CASE WHEN ISNULL(@usertype, 0) = 0 THEN 15 ELSE @usertype END
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SET @operatorid = ISNULL(@operatorid, '')
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name, t.KType AS ktype, t.BtypeID AS btypeid, t.Person AS person,
         t.Tel AS tel, t.Address AS address, t.IsStop AS isstop
    FROM ktype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
     AND EXISTS (SELECT 1 FROM ktype x
                  WHERE x.typeId LIKE t.typeId + '%' AND x.sonnum = 0 AND x.deleted = 0
                    AND (x.KType & @mask) <> 0
                    AND (NOT EXISTS (SELECT 1 FROM OperatorLimit l
                                      WHERE l.OperatorID = @operatorid AND l.LimitType = 'K')
                         OR EXISTS (SELECT 1 FROM OperatorLimit l
                                     WHERE l.OperatorID = @operatorid AND l.LimitType = 'K'
                                       AND x.typeId LIKE l.TypeID + '%')))
   ORDER BY t.typeId
  RETURN 0
END
GO

-- Warehouses for a stock count, found by the LIKE pattern @PdKtype on code
-- or name. @cMode 1: only warehouses with counted lines waiting.
CREATE PROCEDURE p_hh_GetPdKtypeList
  @cMode   int = 0,
  @PdKtype varchar(100) = '%'
AS
BEGIN
  SET NOCOUNT ON
  SET @cMode = ISNULL(@cMode, 0)
  SET @PdKtype = ISNULL(NULLIF(@PdKtype, ''), '%')
  SELECT x.typeId AS typeid, x.ParId AS parid, x.usercode, x.FullName AS fullname, x.sonnum,
         x.KType AS ktype,
         (SELECT COUNT(*) FROM DlyChecked d WHERE d.KTypeID = x.typeId) AS checkedlines
    FROM ktype x
   WHERE x.sonnum = 0 AND x.deleted = 0
     AND (x.usercode LIKE @PdKtype OR x.FullName LIKE @PdKtype)
     AND (@cMode <> 1 OR EXISTS (SELECT 1 FROM DlyChecked d WHERE d.KTypeID = x.typeId))
   ORDER BY x.usercode, x.typeId
  RETURN 0
END
GO

-- ------------------------------------------------------------ people

-- Employee tree. @szHavingManager 1: only those who may approve.
-- @LimitShopId: only the employees of that store ('' for all).
CREATE PROCEDURE p_hh_GetBSEmployeeTree
  @szparid         varchar(50) = '',
  @szHavingManager int = 0,
  @LimitShopId     varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SET @szHavingManager = ISNULL(@szHavingManager, 0)
  SET @LimitShopId = ISNULL(@LimitShopId, '')
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name, t.DtypeID AS dtypeid, t.ShopID AS shopid, t.Tel AS tel,
         t.IsManager AS ismanager
    FROM etype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
     AND EXISTS (SELECT 1 FROM etype x
                  WHERE x.typeId LIKE t.typeId + '%' AND x.sonnum = 0 AND x.deleted = 0
                    AND (@szHavingManager = 0 OR x.IsManager = 1)
                    AND (@LimitShopId = '' OR x.ShopID = @LimitShopId))
   ORDER BY t.typeId
  RETURN 0
END
GO

CREATE PROCEDURE p_hh_GetBSDepartmentTree
  @szparid varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name
    FROM dtype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
   ORDER BY t.typeId
  RETURN 0
END
GO

-- ------------------------------------------------------- plain trees

CREATE PROCEDURE p_base_GetAreaTypeTree
  @szparid    varchar(50) = '',
  @OperatorID varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name
    FROM areatype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
   ORDER BY t.typeId
  RETURN 0
END
GO

CREATE PROCEDURE p_base_GetZeroTypeTree
  @szparid    varchar(50) = '',
  @OperatorID varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name
    FROM ztype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
   ORDER BY t.typeId
  RETURN 0
END
GO

CREATE PROCEDURE p_base_GetJTypeTree
  @szparid    varchar(50) = '',
  @OperatorID varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name
    FROM jtype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
   ORDER BY t.typeId
  RETURN 0
END
GO

CREATE PROCEDURE p_base_GetMTypeTree
  @szparid    varchar(50) = '',
  @OperatorID varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name
    FROM mtype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
   ORDER BY t.typeId
  RETURN 0
END
GO

CREATE PROCEDURE p_base_GetGoodsPropTree
  @szparid    varchar(50) = '',
  @OperatorID varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name
    FROM gptype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
   ORDER BY t.typeId
  RETURN 0
END
GO

-- ------------------------------------------------------------ accounts

-- Account tree of subject class @subjecttype (0: all). The collective
-- classes take in their members: 3 cash and bank funds (1, 2, 3),
-- 4 expenses (4 to 7), 17 cash, bank and loans (1, 2, 17), 18 funds
-- extended (1, 2, 3, 18).
CREATE PROCEDURE p_hh_GetBSAtypeTree
  @subjecttype int = 0,
  @szparid     varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @subjecttype = ISNULL(@subjecttype, 0)
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.leveal, t.Name AS name, t.SubjectType AS subjecttype, t.Total AS total
    FROM atype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
     AND EXISTS (SELECT 1 FROM atype x
                  WHERE x.typeId LIKE t.typeId + '%' AND x.sonnum = 0 AND x.deleted = 0
                    AND (@subjecttype = 0 OR x.SubjectType = @subjecttype
                         OR (@subjecttype = 3 AND x.SubjectType IN (1, 2))
                         OR (@subjecttype = 4 AND x.SubjectType IN (5, 6, 7))
                         OR (@subjecttype = 17 AND x.SubjectType IN (1, 2))
                         OR (@subjecttype = 18 AND x.SubjectType IN (1, 2, 3))))
   ORDER BY t.typeId
  RETURN 0
END
GO

-- Accounting dimensions of account @szatypeid ('' for all).
CREATE PROCEDURE p_base_GetDWTypeTree
  @szatypeid varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @szatypeid = ISNULL(@szatypeid, '')
  SELECT d.typeId AS typeid, '00000' AS parid, d.usercode, d.FullName AS fullname, 0 AS sonnum,
         d.AtypeID AS atypeid
    FROM dwtype d
   WHERE d.deleted = 0 AND (@szatypeid = '' OR d.AtypeID = @szatypeid)
   ORDER BY d.usercode, d.typeId
  RETURN 0
END
GO

-- Cost objects that account @szATypeId carries costs to ('' for all).
CREATE PROCEDURE P_SC_CBDX_TO_JXC
  @szATypeId varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @szATypeId = ISNULL(@szATypeId, '')
  SELECT c.typeId AS typeid, '00000' AS parid, c.usercode, c.FullName AS fullname, 0 AS sonnum,
         c.AtypeID AS atypeid
    FROM cbdx c
   WHERE c.deleted = 0 AND (@szATypeId = '' OR c.AtypeID = @szATypeId)
   ORDER BY c.usercode, c.typeId
  RETURN 0
END
GO

-- ------------------------------------------------------------ vouchers

-- Voucher type tree. @ifchoose 1: only the types a user may pick.
CREATE PROCEDURE p_hh_GetBSVchtypeTree
  @szparid    varchar(50) = '',
  @ifchoose   int = 0,
  @OperatorID varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @szparid = ISNULL(NULLIF(@szparid, ''), '00000')
  SET @ifchoose = ISNULL(@ifchoose, 0)
  SELECT t.typeId AS typeid, t.ParId AS parid, t.usercode, t.FullName AS fullname, t.sonnum,
         t.vchtype, t.NumberHead AS numberhead
    FROM vchtype t
   WHERE t.deleted = 0 AND t.ParId = @szparid
     AND EXISTS (SELECT 1 FROM vchtype x
                  WHERE x.typeId LIKE t.typeId + '%' AND x.sonnum = 0 AND x.deleted = 0
                    AND (@ifchoose <> 1 OR x.IfChoose = 1))
   ORDER BY t.typeId
  RETURN 0
END
GO

-- Summary texts for vouchers of type @nvchtype (and those for every type).
CREATE PROCEDURE p_base_GetOTypeTree
  @nvchtype int = 0
AS
BEGIN
  SET NOCOUNT ON
  SELECT o.typeId AS typeid, '00000' AS parid, o.usercode, o.FullName AS fullname, 0 AS sonnum,
         o.vchtype
    FROM otype o
   WHERE o.deleted = 0 AND (o.vchtype = 0 OR o.vchtype = ISNULL(@nvchtype, 0))
   ORDER BY o.usercode, o.typeId
  RETURN 0
END
GO

-- ------------------------------------------------------------- members

-- Member card types: @Orderid -1 all, otherwise that card type; @filter
-- ('' for none) must occur in the code or name.
CREATE PROCEDURE F_V_GetVipType
  @Orderid int = -1,
  @filter  varchar(100) = ''
AS
BEGIN
  SET NOCOUNT ON
  SET @Orderid = ISNULL(@Orderid, -1)
  SET @filter = ISNULL(@filter, '')
  SELECT v.CardTypeID AS typeid, 0 AS parid, v.usercode, v.TypeName AS fullname, 0 AS sonnum,
         v.Discount AS discount, v.IntegralRate AS integralrate, v.UsePrice AS useprice,
         v.ValidMonths AS validmonths
    FROM VipCardTypes v
   WHERE v.deleted = 0
     AND (@Orderid = -1 OR v.CardTypeID = @Orderid)
     AND (@filter = '' OR v.TypeName LIKE '%' + @filter + '%' OR v.usercode LIKE '%' + @filter + '%')
   ORDER BY v.usercode, v.CardTypeID
  RETURN 0
END
GO
