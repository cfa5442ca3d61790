-- Procedures behind the tills: auditing an uploaded bill and the bar codes
-- the tills load.

-- Turns bill @VCHCODE of TillbaseSaleIndex (its identity) into an audited
-- retail voucher (vchtype 305), in one transaction:
--   * a dlyndx row with a new voucher number, the bill's date, store,
--     partner, sales man and total, checked by @SZCHECKMAN;
--   * a dlysale row per bill line, at the line's price, with the cost taken
--     from the store's stock (average cost; the goods' last purchase price
--     when the store has none);
--   * the store's stock goes down by each line's quantity and cost (up for
--     returned goods, whose quantities are negative);
--   * the member card's totals, points and use count go up;
--   * the bill is marked audited with the voucher's code.
-- Returns 0. A bill audited already returns 1 and changes nothing, so an
-- audit that is repeated never moves stock twice; a draft bill returns 2.
-- An unknown bill (-1) or one dated on or before the lock date of a closed
-- year (-2) raises an error.
CREATE PROCEDURE Kp_AuditPosBill
  @VCHCODE    int,
  @SZCHECKMAN varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @flag int, @draft int, @date varchar(10), @ktype varchar(50), @btype varchar(50),
          @etype varchar(50), @total numeric(18,4), @posid varchar(50),
          @vipcard int, @integral numeric(18,6), @billcode varchar(50), @lockdate varchar(255),
          @number varchar(50), @newvch int, @ret int, @err varchar(2000)

  SELECT @flag = AuditFlag, @draft = ISNULL(Draft, 0), @date = ISNULL(SaleDate, ''),
         @ktype = ISNULL(Ktypeid, ''), @btype = ISNULL(Btypeid, ''), @etype = ISNULL(SalesMan, ''),
         @total = ISNULL(FinallyTotal, 0), @posid = ISNULL(PosID, ''),
         @vipcard = ISNULL(VipCardid, 0), @integral = ISNULL(VipIntegral, 0),
         @billcode = ISNULL(BillCode, '')
    FROM TillbaseSaleIndex
   WHERE Vchcode = @VCHCODE
  IF @flag IS NULL
  BEGIN
    RAISERROR('The till bill to audit does not exist.', 16, 1)
    RETURN -1
  END
  IF @flag <> 0 RETURN 1
  IF @draft <> 0 RETURN 2
  IF ISDATE(@date) = 0 SET @date = CONVERT(varchar(10), GETDATE(), 120)
  ELSE SET @date = CONVERT(varchar(10), CAST(@date AS datetime), 120)
  SELECT @lockdate = SubValue FROM sysdata WHERE SubName = 'LockDate'
  IF ISNULL(@lockdate, '') <> '' AND @date <= @lockdate
  BEGIN
    RAISERROR('The till bill is dated in a closed year.', 16, 1)
    RETURN -2
  END

  EXEC @ret = F_GetVchNumber 0, 305, @date, '', @number OUTPUT

  BEGIN TRY
    BEGIN TRANSACTION
    -- Claim the bill first: of two audits of one bill running at the same
    -- time only the one that marks it goes on.
    UPDATE TillbaseSaleIndex SET AuditFlag = 1, AuditMan = ISNULL(@SZCHECKMAN, '')
     WHERE Vchcode = @VCHCODE AND AuditFlag = 0
    IF @@ROWCOUNT = 0
    BEGIN
      COMMIT TRANSACTION
      RETURN 1
    END

    INSERT INTO dlyndx (Date, Number, VchType, Summary, btypeid, etypeid, ktypeid, InputNo,
                        IfCheck, CheckE, Total, Draft, PosVchcode, PosID)
    VALUES (@date, ISNULL(@number, ''), 305, 'POS ' + @posid + ' ' + @billcode, @btype, @etype,
            @ktype, ISNULL(@SZCHECKMAN, ''), 1, ISNULL(@SZCHECKMAN, ''), @total, 0, @VCHCODE,
            @posid)
    SET @newvch = SCOPE_IDENTITY()

    INSERT INTO dlysale (VchCode, VchType, Date, ktypeid, btypeid, etypeid, ptypeid, colorid,
                         sizeid, qty, price, total, costprice, costtotal, discount, IsPresent)
    SELECT @newvch, 305, @date, @ktype, @btype, @etype, l.PtypeID, ISNULL(l.ColorID, 0),
           ISNULL(l.SizeID, 0), ISNULL(l.Qty, 0), ISNULL(l.Price, 0), ISNULL(l.[Sum], 0),
           CASE WHEN g.qty > 0 AND g.total > 0 THEN ROUND(g.total / g.qty, 4)
                ELSE ISNULL(p.RecPrice, 0) END,
           ROUND(ISNULL(l.Qty, 0) * CASE WHEN g.qty > 0 AND g.total > 0 THEN ROUND(g.total / g.qty, 4)
                                         ELSE ISNULL(p.RecPrice, 0) END, 2),
           ISNULL(l.DisCountRate, 1), ISNULL(l.IsPresent, 0)
      FROM TillbaseSaleList l
      LEFT JOIN ptype p ON p.typeId = l.PtypeID
      LEFT JOIN goodsstocks g ON g.ktypeid = @ktype AND g.ptypeid = l.PtypeID
                             AND g.colorid = ISNULL(l.ColorID, 0) AND g.sizeid = ISNULL(l.SizeID, 0)
     WHERE l.PosVchcode = @VCHCODE
     ORDER BY l.ID

    INSERT INTO goodsstocks (ktypeid, ptypeid, colorid, sizeid, qty, total)
    SELECT DISTINCT @ktype, d.ptypeid, d.colorid, d.sizeid, 0, 0
      FROM dlysale d
     WHERE d.VchCode = @newvch
       AND NOT EXISTS (SELECT 1 FROM goodsstocks g
                        WHERE g.ktypeid = @ktype AND g.ptypeid = d.ptypeid
                          AND g.colorid = d.colorid AND g.sizeid = d.sizeid)

    UPDATE goodsstocks
       SET qty = qty - (SELECT SUM(d.qty) FROM dlysale d
                         WHERE d.VchCode = @newvch AND d.ptypeid = goodsstocks.ptypeid
                           AND d.colorid = goodsstocks.colorid AND d.sizeid = goodsstocks.sizeid),
           total = total - (SELECT SUM(d.costtotal) FROM dlysale d
                             WHERE d.VchCode = @newvch AND d.ptypeid = goodsstocks.ptypeid
                               AND d.colorid = goodsstocks.colorid AND d.sizeid = goodsstocks.sizeid)
     WHERE ktypeid = @ktype
       AND EXISTS (SELECT 1 FROM dlysale d
                    WHERE d.VchCode = @newvch AND d.ptypeid = goodsstocks.ptypeid
                      AND d.colorid = goodsstocks.colorid AND d.sizeid = goodsstocks.sizeid)

    IF @vipcard <> 0
      UPDATE VIPCards
         SET LastDate = @date, LastTotal = @total,
             NowTotal = ISNULL(NowTotal, 0) + @total,
             PeriodTotal = ISNULL(PeriodTotal, 0) + @total,
             NowRate = ISNULL(NowRate, 0) + CAST(ROUND(@integral, 0) AS int),
             UsedCount = ISNULL(UsedCount, 0) + 1
       WHERE CardID = @vipcard

    UPDATE TillbaseSaleIndex SET AuditVchCode = @newvch WHERE Vchcode = @VCHCODE
    COMMIT TRANSACTION
  END TRY
  BEGIN CATCH
    IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION
    SET @err = ERROR_MESSAGE()
    RAISERROR('%s', 16, 1, @err)
    RETURN -9
  END CATCH
  RETURN 0
END
GO

-- Rebuilds PosPtypeSysCode, the source of PosBarCodeView: every bar code of
-- goods that are not deleted, once. A code used twice keeps its first
-- meaning: colour/size codes first, then the further codes, then the goods'
-- own bar codes, each in key order. Returns the number of codes. Each
-- "is this code taken already" test is one index search (ix_ptypecolorsize_
-- barcode, the key of PtypeBarCode and of PosPtypeSysCode, ix_ptype_barcode),
-- so the time grows with the number of codes, not with its square.
CREATE PROCEDURE kp_RefreshPosPtypeSysCode
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @n int, @err varchar(2000)
  BEGIN TRY
    BEGIN TRANSACTION
    DELETE FROM PosPtypeSysCode

    INSERT INTO PosPtypeSysCode (SysCode, ptypeid, colorid, sizeid, Source)
    SELECT cs.BarCode, cs.ptypeid, cs.colorid, cs.sizeid, 1
      FROM PtypeColorSize cs
      JOIN ptype p ON p.typeId = cs.ptypeid AND p.deleted = 0
     WHERE cs.BarCode <> ''
       AND NOT EXISTS (SELECT 1 FROM PtypeColorSize o
                        JOIN ptype op ON op.typeId = o.ptypeid AND op.deleted = 0
                        WHERE o.BarCode = cs.BarCode
                          AND (o.ptypeid < cs.ptypeid
                               OR (o.ptypeid = cs.ptypeid AND o.colorid < cs.colorid)
                               OR (o.ptypeid = cs.ptypeid AND o.colorid = cs.colorid
                                   AND o.sizeid < cs.sizeid)))

    INSERT INTO PosPtypeSysCode (SysCode, ptypeid, colorid, sizeid, Source)
    SELECT b.BarCode, b.ptypeid, b.colorid, b.sizeid, 2
      FROM PtypeBarCode b
      JOIN ptype p ON p.typeId = b.ptypeid AND p.deleted = 0
     WHERE b.BarCode <> ''
       AND NOT EXISTS (SELECT 1 FROM PosPtypeSysCode s WHERE s.SysCode = b.BarCode)

    INSERT INTO PosPtypeSysCode (SysCode, ptypeid, colorid, sizeid, Source)
    SELECT p.BarCode, p.typeId, 0, 0, 3
      FROM ptype p
     WHERE p.deleted = 0 AND p.sonnum = 0 AND p.BarCode <> ''
       AND NOT EXISTS (SELECT 1 FROM PosPtypeSysCode s WHERE s.SysCode = p.BarCode)
       AND NOT EXISTS (SELECT 1 FROM ptype o
                        WHERE o.deleted = 0 AND o.sonnum = 0 AND o.BarCode = p.BarCode
                          AND o.typeId < p.typeId)
    COMMIT TRANSACTION
  END TRY
  BEGIN CATCH
    IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION
    SET @err = ERROR_MESSAGE()
    RAISERROR('%s', 16, 1, @err)
    RETURN -9
  END CATCH
  SELECT @n = COUNT(*) FROM PosPtypeSysCode
  RETURN @n
END
GO
